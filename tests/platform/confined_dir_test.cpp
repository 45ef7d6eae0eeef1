#include "platform/confined_dir.h"

#include <gtest/gtest.h>

#include "platform/file_identity.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "probe_client.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#endif

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;
using tamsel::test::TempDir;
using test::utf8;

#ifdef _WIN32
bool isReparsePoint(const fs::path& p) {
  DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction (mount point) from `link` to the folder `target`: what any user can plant without
// privileges, and the usual way to redirect a folder on Windows.
bool makeJunction(const fs::path& target, const fs::path& link) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  std::wstring print = fs::absolute(target).wstring();
  const size_t subBytes = substitute.size() * sizeof(wchar_t), printBytes = print.size() * sizeof(wchar_t);
  // REPARSE_DATA_BUFFER's mount-point form: tag, length, reserved, four offsets/lengths, the paths.
  std::vector<unsigned char> buf(8 + 8 + subBytes + 2 + printBytes + 2);
  auto put16 = [&](size_t at, size_t v) { buf[at] = v & 0xff, buf[at + 1] = (v >> 8) & 0xff; };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  put16(4, buf.size() - 8);
  put16(8, 0);
  put16(10, subBytes);
  put16(12, subBytes + 2);
  put16(14, printBytes);
  std::memcpy(buf.data() + 16, substitute.data(), subBytes);
  std::memcpy(buf.data() + 16 + subBytes + 2, print.data(), printBytes);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                            &returned, nullptr);
  CloseHandle(h);
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}

template <class Pred>
bool within(std::chrono::milliseconds patience, Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(20);
  }
  return true;
}

// Wine (at least 8.0) can create neither junctions nor symbolic links through the Windows API, and
// cannot delete a Unix symbolic link to a folder, but shows one as a reparse point. Such links are
// planted and removed with the host's tools, which Wine starts like Windows programs (the process
// handle it returns does not follow the Unix program, so callers look for the result instead).
bool runHostTool(const char* tool, const std::vector<fs::path>& paths) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return false;  // not Wine
  // Wine splits the line by the Windows rules before it starts the Unix program.
  std::string cmd = std::string("Z:\\bin\\") + tool;
  for (const auto& p : paths) {
    char* unixPath = toUnix(fs::absolute(p).c_str());
    if (!unixPath) return false;
    cmd += std::string(" \"") + unixPath + "\"";
    HeapFree(GetProcessHeap(), 0, unixPath);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool makeHostSymlink(const fs::path& target, const fs::path& link) {
  return runHostTool("ln -s", {target, link}) && within(std::chrono::seconds(10), [&] { return isReparsePoint(link); });
}

// A folder link that the system reports as a reparse point, or nullopt when none can be made here.
std::optional<std::string> plantFolderLink(const fs::path& target, const fs::path& link) {
  if (makeJunction(target, link) && isReparsePoint(link)) return "junction";
  if (makeHostSymlink(target, link)) return "symbolic link";
  return std::nullopt;
}

// Removes the link itself, never what it points to (Wine's RemoveDirectoryW would remove the
// folder behind a Unix link, so there the host's rm does it).
void removeLink(const fs::path& link) {
  auto gone = [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; };
  if (gone()) return;
  if (runHostTool("rm -f", {link})) {
    within(std::chrono::seconds(10), gone);
  } else if (!RemoveDirectoryW(link.c_str())) {
    DeleteFileW(link.c_str());
  }
}

// Wine shows a Unix link to a file as the file itself (and deletes through it), so there this case
// cannot be set up; it runs on Windows, where creating symbolic links needs developer mode or
// administrator rights.
std::optional<std::string> plantFileLink(const fs::path& target, const fs::path& link) {
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      isReparsePoint(link))
    return "symbolic link";
  return std::nullopt;
}
#else
std::optional<std::string> plantFolderLink(const fs::path& target, const fs::path& link) {
  fs::create_directory_symlink(target, link);
  return "symbolic link";
}
void removeLink(const fs::path& link) { fs::remove(link); }
std::optional<std::string> plantFileLink(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
  return "symbolic link";
}
#endif

// The writer behind extraction must not be steerable by what already lies in its folder: links
// planted as folders or files are refused, never followed.
class ConfinedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("outside/victim.txt", "keep");
    fs::create_directories(root_);
    folderLink_ = plantFolderLink(dir_ / "outside", root_ / "dirlink");
    fileLink_ = plantFileLink(dir_ / "outside" / "victim.txt", root_ / "filelink");
    dir_.write("root/plain.txt", "old");
    ASSERT_FALSE(cd_.open(utf8(root_)));
  }
  void TearDown() override {
    EXPECT_EQ(dir_.read("outside/victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "new"));
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "sub"));
    if (folderLink_) removeLink(root_ / "dirlink");
    if (fileLink_) removeLink(root_ / "filelink");
  }

  std::error_code writeFile(std::string_view rel, std::string_view data) {
    ConfinedFile f;
    if (auto ec = cd_.createFile(rel, f)) return ec;
    if (auto ec = f.writeAt(0, data.data(), data.size())) return ec;
    return f.close(0644);
  }

  TempDir dir_;
  fs::path root_ = dir_ / "root";
  ConfinedDir cd_;
  std::optional<std::string> folderLink_, fileLink_;
};

TEST_F(ConfinedDirTest, RefusesUncleanPaths) {
  struct Case {
    std::string rel;
    std::errc want;
  } cases[] = {
      {"../outside/victim.txt", std::errc::invalid_argument},
      {"a/../../outside/victim.txt", std::errc::invalid_argument},
      {"a//b", std::errc::invalid_argument},
      {"./a", std::errc::invalid_argument},
      {"", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(writeFile(c.rel, "bad"), std::make_error_code(c.want));
  }
  EXPECT_EQ(cd_.makeDirs("plain.txt/sub"), std::make_error_code(std::errc::not_a_directory));
}

TEST_F(ConfinedDirTest, RefusesAFolderLink) {
  if (!folderLink_) GTEST_SKIP() << "this system cannot plant a folder link";
  SCOPED_TRACE(*folderLink_);
  EXPECT_EQ(writeFile("dirlink/victim.txt", "bad"), std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(writeFile("dirlink/new/x.txt", "bad"), std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(cd_.makeDirs("dirlink/sub"), std::make_error_code(std::errc::not_a_directory));
}

TEST_F(ConfinedDirTest, RefusesAFileLink) {
  if (!fileLink_) GTEST_SKIP() << "this system cannot plant a file link that shows as one";
  EXPECT_EQ(writeFile("filelink", "bad"), std::make_error_code(std::errc::file_exists));
}

TEST_F(ConfinedDirTest, CreatesNestedFilesReplacesPlainFilesAndSetsModes) {
  ASSERT_FALSE(writeFile("a/b/c.txt", "abc"));
  ASSERT_FALSE(writeFile("a/b/d.txt", "d"));  // same folder, through the cached handle
  ASSERT_FALSE(writeFile("plain.txt", "new"));
  ASSERT_FALSE(writeFile("工具/说明.txt", "中文"));
  EXPECT_EQ(dir_.read("root/a/b/c.txt"), "abc");
  EXPECT_EQ(dir_.read("root/a/b/d.txt"), "d");
  EXPECT_EQ(dir_.read("root/plain.txt"), "new");
  EXPECT_EQ(tamsel::test::readWholeFile(root_ / u8"工具" / u8"说明.txt"), "中文");
  EXPECT_EQ(writeFile("a/b", "x"), std::make_error_code(std::errc::is_a_directory));

  ConfinedFile f;
  ASSERT_FALSE(cd_.createFile("sparse.bin", f));
  ASSERT_FALSE(f.writeAt(4, "xy", 2));
  ASSERT_FALSE(f.resize(8));
  ASSERT_FALSE(f.close(0755));
  EXPECT_EQ(dir_.read("root/sparse.bin"), std::string("\0\0\0\0xy\0\0", 8));
#ifndef _WIN32
  EXPECT_EQ(static_cast<unsigned>(fs::status(root_ / "sparse.bin").permissions()) & 0777, 0755u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(root_ / "a/b/c.txt").permissions()) & 0777, 0644u);
#endif
}

// A further name of an unpacked file (a hard link in the archive) is the same file where the
// system allows it, a copy otherwise; a copy is a file of its own.
TEST_F(ConfinedDirTest, FurtherNamesAndCopiesOnEverySystem) {
  ASSERT_FALSE(writeFile("bin/tool.exe", "T"));
  ASSERT_FALSE(cd_.linkFile("bin/tool.exe", "alias/tool.exe"));
  ASSERT_FALSE(cd_.copyFile("bin/tool.exe", "copy/tool.exe"));
  ASSERT_FALSE(cd_.linkFile("bin/tool.exe", "plain.txt"));  // a plain file of the name is replaced
  ASSERT_FALSE(cd_.linkFile("bin/tool.exe", "bin/tool.exe"));
  for (const char* name : {"root/bin/tool.exe", "root/alias/tool.exe", "root/copy/tool.exe", "root/plain.txt"}) {
    EXPECT_EQ(dir_.read(name), "T") << name;
  }
  auto original = fileIdentity(utf8(root_ / "bin" / "tool.exe"));
  ASSERT_TRUE(original);
  EXPECT_EQ(fileIdentity(utf8(root_ / "alias" / "tool.exe")), original);
  EXPECT_NE(fileIdentity(utf8(root_ / "copy" / "tool.exe")), original);

  EXPECT_EQ(cd_.linkFile("bin", "x"), std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(cd_.linkFile("bin/tool.exe", "alias"), std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(cd_.linkFile("../outside/victim.txt", "x"), std::make_error_code(std::errc::invalid_argument));
  EXPECT_TRUE(cd_.linkFile("missing", "x"));
  if (folderLink_) {
    EXPECT_EQ(cd_.linkFile("dirlink", "x"), std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(cd_.copyFile("dirlink", "x"), std::make_error_code(std::errc::invalid_argument));
    EXPECT_TRUE(cd_.linkFile("bin/tool.exe", "dirlink/new"));
  }
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

#ifndef _WIN32
TEST_F(ConfinedDirTest, HardLinksAndCopiesOfPlainFiles) {
  ASSERT_FALSE(writeFile("bin/tool", "T"));
  ASSERT_FALSE(cd_.linkFile("bin/tool", "alias/tool"));
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(::stat((root_ / "bin/tool").c_str(), &a), 0);
  ASSERT_EQ(::stat((root_ / "alias/tool").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  // An existing plain file of the new name is replaced; linking a name to itself changes nothing.
  ASSERT_FALSE(cd_.linkFile("bin/tool", "plain.txt"));
  EXPECT_EQ(dir_.read("root/plain.txt"), "T");
  ASSERT_FALSE(cd_.linkFile("bin/tool", "bin/tool"));
  EXPECT_EQ(dir_.read("root/bin/tool"), "T");

  // The copy keeps content and the execute bit, and is a file of its own.
  ASSERT_EQ(::chmod((root_ / "bin/tool").c_str(), 0755), 0);
  ASSERT_FALSE(cd_.copyFile("bin/tool", "copy/tool"));
  EXPECT_EQ(dir_.read("root/copy/tool"), "T");
  EXPECT_EQ(static_cast<unsigned>(fs::status(root_ / "copy/tool").permissions()) & 0777, 0755u);
  ASSERT_EQ(::stat((root_ / "copy/tool").c_str(), &b), 0);
  EXPECT_NE(a.st_ino, b.st_ino);

  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  struct Case {
    std::string from, to;
    std::errc want;
  } cases[] = {
      {"filelink", "x", std::errc::invalid_argument},  // never what a link leads to
      {"dirlink", "x", std::errc::invalid_argument},
      {"pipe", "x", std::errc::invalid_argument},
      {"bin", "x", std::errc::invalid_argument},
      {"missing", "x", std::errc::no_such_file_or_directory},
      {"bin/tool", "bin", std::errc::is_a_directory},
      {"bin/tool", "filelink", std::errc::file_exists},
      {"bin/tool", "dirlink/victim.txt", std::errc::not_a_directory},
      {"../outside/victim.txt", "x", std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_EQ(cd_.linkFile(c.from, c.to), std::make_error_code(c.want));
    if (c.to != "filelink" && c.to != "bin") {
      EXPECT_EQ(cd_.copyFile(c.from, c.to), std::make_error_code(c.want));
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(ConfinedDirTest, SymbolicLinksAreMadeNeverFollowed) {
  ASSERT_TRUE(ConfinedDir::symbolicLinks());
  ASSERT_FALSE(cd_.makeSymlink("lib/libfoo.so", "libfoo.so.1"));
  EXPECT_EQ(fs::read_symlink(root_ / "lib/libfoo.so"), "libfoo.so.1");
  // Plain files and links of the name are replaced, the old link's target untouched.
  ASSERT_FALSE(cd_.makeSymlink("plain.txt", "a"));
  ASSERT_FALSE(cd_.makeSymlink("filelink", "b"));
  EXPECT_EQ(fs::read_symlink(root_ / "plain.txt"), "a");
  EXPECT_EQ(fs::read_symlink(root_ / "filelink"), "b");
  EXPECT_EQ(cd_.makeSymlink("lib", "x"), std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(cd_.makeSymlink("dirlink/new", "x"), std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(cd_.makeSymlink("", "x"), std::make_error_code(std::errc::is_a_directory));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "outside" / "new")));
}
#endif

TEST(ConfinedDirOpen, RootMustBeARealFolder) {
  TempDir dir;
  fs::create_directories(dir / "real");
  dir.write("file.txt", "x");
  ConfinedDir cd;
  EXPECT_TRUE(cd.open(utf8(dir / "missing")));
  EXPECT_TRUE(cd.open(utf8(dir / "file.txt")));
  if (plantFolderLink(dir / "real", dir / "link")) {
    EXPECT_TRUE(cd.open(utf8(dir / "link")));
    removeLink(dir / "link");
  }
  EXPECT_FALSE(cd.open(utf8(dir / "real")));
}

}  // namespace
}  // namespace tamsel::platform
