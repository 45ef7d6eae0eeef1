// The uninstall entries are the registry's three uninstall keys; the install roots come from the
// environment and the user's profile.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "platform/installed_programs.h"
#include "platform/paths.h"
#include "platform/win32/utf16.h"

namespace tamsel::platform {

namespace {

using win32::narrow;

struct UninstallKey {
  HKEY hive;
  const wchar_t* path;
  const char* label;
};

// Scanned in this order. The client is a 64-bit program, so its own registry view is the 64-bit
// one: the first key is the 64-bit view, the second the 32-bit programs' key.
const UninstallKey kKeys[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "注册表（本机）"},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "注册表（32 位）"},
    {HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "注册表（当前用户）"},
};

class Key {
 public:
  Key(HKEY parent, const wchar_t* path) {
    if (RegOpenKeyExW(parent, path, 0, KEY_READ, &h_) != ERROR_SUCCESS) h_ = nullptr;
  }
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return h_; }

  // A text value; empty when missing, unreadable or not text.
  std::string text(const wchar_t* name) const {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(h_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(h_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) != ERROR_SUCCESS)
      return {};
    buf.resize(got / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return narrow(buf);
  }

 private:
  HKEY h_ = nullptr;
};

class RegistrySource : public UninstallSource {
 public:
  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& k : kKeys) out.push_back(k.label);
    return out;
  }

  std::vector<UninstallEntry> entries(size_t index) const override {
    std::vector<UninstallEntry> out;
    if (index >= sizeof(kKeys) / sizeof(kKeys[0])) return out;
    Key root(kKeys[index].hive, kKeys[index].path);
    if (!root.get()) return out;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD len = 256;
      LONG rc = RegEnumKeyExW(root.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      Key sub(root.get(), name);
      if (!sub.get()) continue;
      UninstallEntry e;
      e.DisplayName = sub.text(L"DisplayName");
      e.InstallLocation = sub.text(L"InstallLocation");
      e.DisplayIcon = sub.text(L"DisplayIcon");
      e.UninstallString = sub.text(L"UninstallString");
      out.push_back(std::move(e));
    }
    return out;
  }
};

std::string env(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? narrow(v) : std::string();
}

}  // namespace

std::shared_ptr<const UninstallSource> systemUninstallSource() { return std::make_shared<RegistrySource>(); }

// The recycle bin ("$Recycle.Bin") is already an excluded folder name.
std::vector<std::string> offLimitFolders() { return {}; }

std::vector<std::string> installRootCandidates() {
  std::vector<std::string> out = {env(L"ProgramFiles"), env(L"ProgramFiles(x86)"), env(L"ProgramW6432")};
  if (std::string local = env(L"LOCALAPPDATA"); !local.empty()) {
    out.push_back(local + "\\Programs");
    out.push_back(local);
  }
  out.push_back(env(L"APPDATA"));
  out.push_back(env(L"ProgramData"));
  if (std::string home = homeDir(); !home.empty()) {
    out.push_back(home + "\\Desktop");
    out.push_back(home + "\\Downloads");
    out.push_back(home + "\\Documents");
  }
  return out;
}

bool listFolder(const std::string& folder, std::vector<FolderEntry>& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(win32::widen(folder)), fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code typeEc;
    // Not following links: a junction or link to a folder is not entered.
    const fs::file_status st = it->symlink_status(typeEc);
    if (typeEc) continue;
    out.push_back({narrow(it->path().filename().wstring()), fs::is_directory(st)});
  }
  return true;
}

bool isExecutableFile(const std::string&) { return false; }

}  // namespace tamsel::platform
