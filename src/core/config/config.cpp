/*
 * Finds the base directory, loads or creates config.json in it, and writes it back. Load starts
 * from New's defaults and decodes any parsable JSON over them. It then forces DataDir back to base
 * when it is empty, overridden by the environment or unusable. It applies floors through
 * applyDefaults and saves again only if the catalog address changed. Save writes the whole record
 * through writeFileAtomic under one process-wide mutex.
 */
#include "core/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>

#include "core/common/atomic_file.h"
#include "core/common/text.h"
#include "platform/paths.h"
#include "tamsel_build_config.h"

namespace tamsel::config {
namespace fs = std::filesystem;

namespace {

// Serialises every Save in the process, including saves made from separate Config copies.
std::mutex gSaveMu;

std::string envDataDir() {
  const char* v = std::getenv(kDataDirEnv);
  return v ? std::string(v) : std::string();
}

// The former addresses of the default endpoint, each without trailing "/".
const std::string (&legacyAddresses())[3] {
  // Built once on first use from the build-time host; normalizeCatalogURL compares against these
  // after stripping trailing slashes.
  static const std::string addrs[3] = {
      "http://" + defaultCatalogHost() + "/admin/catalog.json",
      "https://" + defaultCatalogHost() + "/admin/catalog.json",
      "http://" + defaultCatalogHost() + "/catalog.json",
  };
  return addrs;
}

bool usableDataDir(const std::string& dir) {
  // The folder is created before the probe, since writable needs it to exist.
  return !dir.empty() && makeDirs(dir).ok() && writable(dir);
}

}  // namespace

const std::string& defaultCatalogHost() {
  static const std::string host = TAMSEL_CATALOG_HOST;
  return host;
}

const std::string& defaultCatalogURL() {
  static const std::string url = "https://" + defaultCatalogHost() + "/catalog.json";
  return url;
}

bool writable(const fs::path& dir) {
  // Each thread has its own randomly seeded generator for probe names. Because of O_EXCL, a name
  // that already exists fails the open and counts as not writable.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path probe = dir / (".wtest" + std::to_string(rng()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

fs::path baseDirFrom(std::string_view envValue, const fs::path& exePath, const fs::path& home) {
  // Precedence is a non-empty environment value as given, then a data folder beside the executable
  // if that folder accepts a new file. After that comes .vexlo in the home folder, or .vexlo
  // relative to the working directory when there is no home.
  if (!envValue.empty()) return fs::path(envValue);
  if (!exePath.empty()) {
    fs::path exeDir = exePath.parent_path();
    if (writable(exeDir)) return exeDir / "data";
  }
  if (home.empty()) return fs::path(".vexlo");
  return home / ".vexlo";
}

fs::path BaseDir() { return baseDirFrom(envDataDir(), platform::executablePath(), platform::homeDir()); }

std::string normalizeCatalogURL(std::string_view text) {
  std::string trimmed(trimSpace(text));
  if (trimmed.empty()) return defaultCatalogURL();
  std::string cmp = trimmed;
  while (!cmp.empty() && cmp.back() == '/') cmp.pop_back();
  for (const auto& legacy : legacyAddresses()) {
    if (cmp == legacy) return defaultCatalogURL();
  }
  const std::string plainPrefix = "http://" + defaultCatalogHost() + "/";
  if (startsWith(cmp, plainPrefix)) return "https://" + cmp.substr(7);
  return trimmed;
}

Config New(const fs::path& base) {
  Config c;
  c.DataDir = base.string();
  c.CatalogURL = defaultCatalogURL();
  c.CatalogPath = (base / "catalog.json").string();
  return c;
}

void Config::applyDefaults(const fs::path& base) {
  CatalogURL = normalizeCatalogURL(CatalogURL);
  // Values below the floor are replaced by the default, not raised to the floor: an AutoSyncSec of
  // 5 becomes 30.
  if (AutoSyncSec < 10) AutoSyncSec = 30;
  if (Concurrency <= 0) Concurrency = 2;
  if (Retry <= 0) Retry = 3;
  if (Theme.empty()) Theme = "dark";
  if (Density.empty()) Density = "comfy";
  if (Language.empty()) Language = "zh-CN";
  if (EdgeHideDelayMs < 200) EdgeHideDelayMs = 600;
  if (ProxyMode != "none" && ProxyMode != "manual") ProxyMode = "system";
  if (path_.empty()) path_ = base / "config.json";
}

Json Config::toJson() const {
  Json j = Json::object();
  j["dataDir"] = DataDir;
  j["catalogUrl"] = CatalogURL;
  j["syncOnStart"] = SyncOnStart;
  j["autoSyncSec"] = AutoSyncSec;
  j["disableAutoSync"] = DisableAutoSync;
  j["concurrency"] = Concurrency;
  j["limitKBps"] = LimitKBps;
  j["retry"] = Retry;
  j["keepArchive"] = KeepArchive;
  j["keepPrevious"] = KeepPrevious;
  j["disableAutoUpdate"] = DisableAutoUpdate;
  j["disableAppUpdate"] = DisableAppUpdate;
  j["appSkipVersion"] = AppSkipVersion;
  j["theme"] = Theme;
  j["density"] = Density;
  j["animations"] = Animations;
  j["language"] = Language;
  j["compactUi"] = CompactUI;
  j["edgeHide"] = EdgeHide;
  j["edgeHideDelayMs"] = EdgeHideDelayMs;
  j["autoStart"] = AutoStart;
  j["minimizeTray"] = MinimizeTray;
  j["closeToTray"] = CloseToTray;
  j["notifications"] = Notifications;
  j["proxyMode"] = ProxyMode;
  j["proxyAddress"] = ProxyAddress;
  j["proxyUser"] = ProxyUser;
  j["noProxy"] = NoProxy;
  return j;
}

void Config::decodeJson(const Json& object) {
  JsonFields f(object);
  f.read("dataDir", DataDir);
  f.read("catalogUrl", CatalogURL);
  f.read("syncOnStart", SyncOnStart);
  f.read("autoSyncSec", AutoSyncSec);
  f.read("disableAutoSync", DisableAutoSync);
  f.read("concurrency", Concurrency);
  f.read("limitKBps", LimitKBps);
  f.read("retry", Retry);
  f.read("keepArchive", KeepArchive);
  f.read("keepPrevious", KeepPrevious);
  f.read("disableAutoUpdate", DisableAutoUpdate);
  f.read("disableAppUpdate", DisableAppUpdate);
  f.read("appSkipVersion", AppSkipVersion);
  f.read("theme", Theme);
  f.read("density", Density);
  f.read("animations", Animations);
  f.read("language", Language);
  f.read("compactUi", CompactUI);
  f.read("edgeHide", EdgeHide);
  f.read("edgeHideDelayMs", EdgeHideDelayMs);
  f.read("autoStart", AutoStart);
  f.read("minimizeTray", MinimizeTray);
  f.read("closeToTray", CloseToTray);
  f.read("notifications", Notifications);
  f.read("proxyMode", ProxyMode);
  f.read("proxyAddress", ProxyAddress);
  f.read("proxyUser", ProxyUser);
  f.read("noProxy", NoProxy);
}

Status Config::Save() {
  std::lock_guard lock(gSaveMu);
  // A record without a path, such as a Snapshot copy, saves to the resolved base directory.
  if (path_.empty()) path_ = BaseDir() / "config.json";
  if (auto st = makeDirs(path_.parent_path()); !st) return st;
  return writeFileAtomic(path_, dumpJson(toJson()), 0644);
}

Result<config::Layout> Config::Layout() const {
  config::Layout l;
  l.DataDir = DataDir;
  l.ToolsDir = l.DataDir / "tools";
  l.CacheDir = l.DataDir / "cache";
  l.IconsDir = l.CacheDir / "icons";
  l.LogsDir = l.DataDir / "logs";
  l.ConfigDir = l.DataDir;
  for (const fs::path* dir : {&l.ToolsDir, &l.CacheDir, &l.IconsDir, &l.LogsDir}) {
    if (auto st = makeDirs(*dir); !st) return st.error();
  }
  return l;
}

Config Config::Snapshot() const {
  Config copy = *this;
  // With the path cleared, a Save on the copy goes to BaseDir()/config.json, not back to the
  // loaded file.
  copy.path_.clear();
  return copy;
}

Result<Config> Load(const fs::path& base) {
  if (auto st = makeDirs(base); !st) return st.error();
  Config c = New(base);
  c.setFilePath(base / "config.json");

  auto text = readFile(c.filePath());
  // When readFile yields nothing, a file holding the defaults is written and a failed write is
  // ignored. A file that fails to parse is left untouched, and the defaults stay in memory.
  if (!text) {
    (void)c.Save();
  } else if (auto parsed = parseJson(*text); parsed) {
    c.decodeJson(*parsed);
  }

  if (c.DataDir.empty()) c.DataDir = base.string();
  // A set environment variable always wins over the stored DataDir.
  if (!envDataDir().empty()) c.DataDir = base.string();
  if (!usableDataDir(c.DataDir)) c.DataDir = base.string();
  c.CatalogPath = (fs::path(c.DataDir) / "catalog.json").string();

  const std::string before = c.CatalogURL;
  c.applyDefaults(base);
  // Comparing the address before and after applyDefaults means a save happens only when
  // normalisation rewrote it, such as for a legacy endpoint.
  if (c.CatalogURL != before) (void)c.Save();
  return c;
}

}  // namespace tamsel::config
