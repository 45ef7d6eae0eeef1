// The Windows side of what the program finder takes from the system, read from a real registry (in
// the test prefix under Wine) and real folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_names.h"
#include "platform/installed_programs.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;

// A subkey of the current user's uninstall key, removed with its values at the end.
class UninstallSubkey {
 public:
  // Creates or opens the subkey under the current user with write access; a failure only fails the
  // test, leaving key_ null for later writes.
  explicit UninstallSubkey(const std::wstring& name)
      : path_(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name) {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  // Closes the handle before deleting the whole tree, so the subkey and every value it holds go
  // even when some write failed.
  ~UninstallSubkey() {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  // Copies are refused because two copies would close one handle and delete the key twice.
  UninstallSubkey(const UninstallSubkey&) = delete;
  UninstallSubkey& operator=(const UninstallSubkey&) = delete;

  // `terminated`: whether the stored bytes include the closing zero (writers do not always add it).
  void text(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ, bool terminated = true) {
    // The size is in bytes of UTF-16: for "abc", (3 + 1) * 2 = 8 bytes with the closing zero, 6
    // without.
    const DWORD bytes = static_cast<DWORD>((value.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
    EXPECT_EQ(RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), bytes), ERROR_SUCCESS);
  }
  void number(const wchar_t* name, DWORD value) {
    EXPECT_EQ(RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

TEST(InstalledProgramsTest, UninstallEntriesComeFromTheThreeRegistryKeys) {
  const auto source = systemUninstallSource();
  ASSERT_EQ(source->labels(), (std::vector<std::string>{"注册表（本机）", "注册表（32 位）", "注册表（当前用户）"}));

  // The process id in the name keeps runs in separate processes from writing into the same subkey.
  UninstallSubkey key(L"TamselTest-" + std::to_wstring(GetCurrentProcessId()));
  key.text(L"DisplayName", L"某某工具 Acme");
  key.text(L"InstallLocation", L"C:\\Program Files\\某某", REG_EXPAND_SZ);
  // Stored without its closing zero, this value must still read back whole.
  key.text(L"DisplayIcon", L"C:\\Program Files\\某某\\acme.exe,0", REG_SZ, false);
  // A REG_DWORD where the reader expects text.
  key.number(L"UninstallString", 7);

  std::vector<UninstallEntry> mine;
  // Index 2 is the current-user source, the third label above; only this entry is kept because the
  // key also holds other programs.
  for (auto& e : source->entries(2))
    if (e.DisplayName == "某某工具 Acme") mine.push_back(std::move(e));
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].InstallLocation, "C:\\Program Files\\某某");
  EXPECT_EQ(mine[0].DisplayIcon, "C:\\Program Files\\某某\\acme.exe,0");
  EXPECT_EQ(mine[0].UninstallString, "") << "a value that is not text reads as missing";
  // An index past the three sources gives no entries.
  EXPECT_TRUE(source->entries(3).empty());
}

TEST(InstalledProgramsTest, InstallRootsFollowTheEnvironmentAndTheProfile) {
  using test::ScopedEnv;
  ScopedEnv a("ProgramFiles", "P:\\a"), b("ProgramFiles(x86)", "P:\\b"), c("ProgramW6432", "P:\\c"),
      d("LOCALAPPDATA", "P:\\local"), e("APPDATA", "P:\\roaming"), f("ProgramData", "P:\\data");
  const std::string home = homeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(installRootCandidates(),
            (std::vector<std::string>{"P:\\a", "P:\\b", "P:\\c", "P:\\local\\Programs", "P:\\local", "P:\\roaming",
                                      "P:\\data", home + "\\Desktop", home + "\\Downloads", home + "\\Documents"}));
  // With LOCALAPPDATA unset, no root built from it may remain, neither the Programs folder nor the
  // bare folder.
  ScopedEnv noLocal("LOCALAPPDATA", nullptr);
  const auto roots = installRootCandidates();
  EXPECT_EQ(std::count_if(roots.begin(), roots.end(), [](const std::string& r) { return r.find("local") != r.npos; }),
            0);
}

// Converts byte for byte from u8string, since the platform layer takes paths as UTF-8.
std::string utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

TEST(InstalledProgramsTest, FolderListingsTellFoldersFromFiles) {
  test::TempDir dir;
  const fs::path program = dir.path() / u8"程序.exe";
  // openFile creates the empty file so the non-ASCII name goes through the same path handling as
  // the code under test.
  std::FILE* f = openFile(program, "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  fs::create_directories(dir.path() / u8"子目录");
  const std::string folder = utf8(dir.path());
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(listFolder(folder, entries));
  // Sorted by the UTF-8 bytes so the order of listFolder does not matter; the first byte of "子"
  // (0xE5) is below that of "程" (0xE7).
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, utf8(u8"子目录"));
  EXPECT_TRUE(entries[0].dir);
  EXPECT_EQ(entries[1].name, utf8(u8"程序.exe"));
  EXPECT_FALSE(entries[1].dir);
  EXPECT_FALSE(isExecutableFile(utf8(program))) << "only the ending marks a program here";
  // A folder that does not exist makes listFolder return false.
  EXPECT_FALSE(listFolder(folder + "\\missing", entries));
}

}  // namespace
}  // namespace tamsel::platform
