// The settings record (config.json in the base directory) and the data-folder record derived from
// it. Loaded once at start-up; afterwards bound calls change fields in place and call Save. The
// record is a plain value: whoever shares one between threads guards it. Save is serialised
// process-wide.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::config {

// Data folders, all derived from the data directory.
struct Layout {
  std::filesystem::path DataDir;
  std::filesystem::path ToolsDir;
  std::filesystem::path CacheDir;
  std::filesystem::path IconsDir;
  std::filesystem::path LogsDir;
  std::filesystem::path ConfigDir;
};

struct Config {
  std::string DataDir;
  std::string CatalogURL;
  bool SyncOnStart = true;
  int64_t AutoSyncSec = 30;
  bool DisableAutoSync = false;
  int64_t Concurrency = 2;
  int64_t LimitKBps = 0;
  int64_t Retry = 3;
  bool KeepArchive = false;
  // An update keeps the version it replaces (one generation) so that the tool can be rolled back.
  bool KeepPrevious = true;
  bool DisableAutoUpdate = false;
  bool DisableAppUpdate = false;
  std::string AppSkipVersion;
  std::string Theme = "dark";
  std::string Density = "comfy";
  bool Animations = true;
  std::string Language = "zh-CN";
  bool CompactUI = false;
  bool EdgeHide = false;
  int64_t EdgeHideDelayMs = 600;
  bool AutoStart = false;
  bool MinimizeTray = true;
  bool CloseToTray = false;
  // Desktop notifications while the window is out of sight (updates applied, failures, a client update).
  bool Notifications = true;
  // The proxy of every request: "none", "system" or "manual" (the address, user and hosts reached
  // directly below). The password is never part of this record (see app/proxy_setup.h).
  std::string ProxyMode = "system";
  std::string ProxyAddress;
  std::string ProxyUser;
  std::string NoProxy;

  // In memory only: the catalog file, always DataDir joined with catalog.json once loaded.
  std::string CatalogPath;

  // Writes the record to its file (BaseDir()/config.json when it has none yet).
  Status Save();
  // Derives the folder record and creates its folders.
  Result<config::Layout> Layout() const;
  // A copy without the file path: the form handed to the page.
  Config Snapshot() const;

  // Load-time floors and address normalisation.
  void applyDefaults(const std::filesystem::path& base);

  // The file form (keys in file order) and decoding onto the current values.
  Json toJson() const;
  void decodeJson(const Json& object);

  const std::filesystem::path& filePath() const { return path_; }
  void setFilePath(std::filesystem::path p) { path_ = std::move(p); }

 private:
  std::filesystem::path path_;
};

// "https://<host>/catalog.json", the host being a build setting.
const std::string& defaultCatalogURL();
const std::string& defaultCatalogHost();

// Resolves the base directory (environment, executable folder, home folder).
std::filesystem::path BaseDir();
// The same from explicit inputs: the VEXLO_DATA_DIR value, the executable's path, the home folder.
std::filesystem::path baseDirFrom(std::string_view envDataDir, const std::filesystem::path& exePath,
                                  const std::filesystem::path& home);

Config New(const std::filesystem::path& base);
// Reads or creates config.json in `base`; fails only when `base` cannot be created.
Result<Config> Load(const std::filesystem::path& base);

bool writable(const std::filesystem::path& dir);
std::string normalizeCatalogURL(std::string_view text);

inline constexpr const char* kDataDirEnv = "VEXLO_DATA_DIR";

}  // namespace tamsel::config
