#include "app/catalog_sync.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "app/operations.h"
#include "core/catalog/catalog.h"
#include "core/catalog/codec.h"
#include "core/common/atomic_file.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/http/fetch_file.h"

namespace tamsel::app {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The document is asked for afresh on every check: no cache on the way may answer for it.
http::Options documentRequest(std::chrono::milliseconds timeout) {
  http::Options o;
  o.caller = http::Caller::CatalogSync;
  o.timeout = timeout;
  o.headers = {"Cache-Control: no-cache, no-store, must-revalidate", "Pragma: no-cache"};
  return o;
}

}  // namespace

Json SyncEvent::toJson() const {
  Json j = Json::object();
  j["ok"] = OK;
  j["message"] = Message;
  j["count"] = Count;
  return j;
}

int64_t autoSyncIntervalSeconds(int64_t autoSyncSec) { return autoSyncSec < 10 ? 30 : autoSyncSec; }

std::string cacheBust(std::string_view address, int64_t unixSeconds) {
  std::string out(trimSpace(address));
  if (out.empty()) return out;
  out += out.find('?') == std::string::npos ? '?' : '&';
  out += fmt::format("t={}", unixSeconds);
  return out;
}

std::string cacheBust(std::string_view address) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return cacheBust(address, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}


CatalogSync::CatalogSync(Services& services, SyncFollowers& followers, SyncOptions options)
    : services_(services), followers_(followers), options_(options) {}

void CatalogSync::setOptions(SyncOptions options) { options_ = options; }

void CatalogSync::bind(Operations& ops) {
  ops.none("SyncCatalog", [this] { return fromStatus(syncRemoteNow()); });
  ops.none("CheckCatalogUpdate", [this]() -> Result<std::string> {
    auto replaced = checkAndApply(true);
    if (!replaced) return replaced.error();
    return encoded(*replaced);
  });
}

CatalogSync::~CatalogSync() { stop(); }

void CatalogSync::stop() {
  stopAll_.request_stop();
  stopAutoSync();
  tasks_.stopAndJoin();
}

fs::path CatalogSync::temporaryPath(const config::Config& cfg) {
  fs::path base = cfg.CatalogPath.empty() ? fs::path(cfg.DataDir) / "catalog.json" : fs::path(cfg.CatalogPath);
  base += ".remote";
  return base;
}

Result<catalog::Snapshot> CatalogSync::fetchRemote() {
  const config::Config cfg = services_.settings();
  if (cfg.CatalogURL.empty()) return Error{"内容暂时无法更新，请稍后重试"};

  // Fetches may overlap (a page's check during the start-up sync or a timer check): each takes a
  // file of its own, the first free one of catalog.json.remote, catalog.json.remote-1, …
  fs::path tmp = temporaryPath(cfg);
  size_t slot = 0;
  {
    std::lock_guard lock(tempMu_);
    while (tempInUse_.count(slot)) ++slot;
    tempInUse_.insert(slot);
  }
  if (slot > 0) tmp += fmt::format("-{}", slot);
  // Whatever the outcome, the file goes before its slot is free again.
  struct Release {
    CatalogSync* self;
    size_t slot;
    fs::path file;
    ~Release() {
      removeQuietly(file);
      std::lock_guard lock(self->tempMu_);
      self->tempInUse_.erase(slot);
    }
  } release{this, slot, tmp};

  http::FileResult got = http::fetchToFile(cacheBust(cfg.CatalogURL), tmp, documentRequest(options_.downloadTimeout),
                                            options_.maxDocumentBytes, stopAll_.get_token());
  if (got.tooLarge) return wrapError("工具内容格式异常", got.status.error());
  if (!got.status) {
    logf("拉取内容源失败 {}：{}", cfg.CatalogURL, got.status.error().message);
    return Error{"内容更新失败，请检查网络后重试"};
  }

  auto text = readFile(tmp);
  if (!text) return text.error();
  auto parsed = catalog::parseCatalog(*text, 0);
  if (!parsed) return wrapError("工具内容格式异常", parsed.error());
  return parsed;
}

Status CatalogSync::syncRemoteNow() {
  auto fetched = fetchRemote();
  if (!fetched) return fetched.error();
  auto cat = services_.catalog();
  if (!cat) return Error{"内容暂时无法更新，请稍后重试"};
  {
    std::lock_guard apply(applyMu_);
    if (auto st = cat->ReplaceAll(*fetched); !st) return wrapError("工具内容校验不通过", st.error());
    rememberFp(catalog::catalogFingerprint(*fetched));
  }
  services_.emit("tool:changed", nullptr);
  logf("内容同步成功，共 {} 个工具", fetched->toolCount());
  return {};
}

Result<bool> CatalogSync::checkAndApply(bool manual) {
  {
    std::lock_guard lock(syncMu_);
    const auto now = Clock::now();
    if (manual && lastCheck_ && now - *lastCheck_ < options_.manualAbsorb) return false;
    lastCheck_ = now;
  }

  auto fetched = fetchRemote();
  if (!fetched) return fetched.error();

  followers_.releaseFetched(fetched->Release);

  const std::string fp = catalog::catalogFingerprint(*fetched);
  if (fp.empty()) return false;
  auto cat = services_.catalog();
  if (!cat) return false;
  {
    // Overlapping checks that fetched the same document apply it once: the second one compares
    // after the first has replaced the catalog.
    std::lock_guard apply(applyMu_);
    if (fp == catalog::catalogFingerprint(cat->Snapshot())) {
      rememberFp(fp);
      return false;
    }
    {
      // Applied before: the local catalog differs from it only in the Version it keeps.
      std::lock_guard lock(syncMu_);
      if (fp == remoteFp_) return false;
    }
    if (auto st = cat->ReplaceAll(*fetched); !st) return wrapError("工具内容校验不通过", st.error());
    rememberFp(fp);
  }
  const auto count = static_cast<int64_t>(fetched->toolCount());
  services_.emit("tool:changed", nullptr);
  logf("检测到内容更新，已应用，共 {} 个工具", count);
  services_.emit("catalog:updated", SyncEvent{true, "工具内容已更新", count}.toJson());
  followers_.autoUpdatePass("内容更新后");
  return true;
}

Result<bool> CatalogSync::safeCheckAndApply() {
  try {
    return checkAndApply(false);
  } catch (const std::exception& e) {
    logf("自动同步异常：{}", e.what());
    return false;
  }
}

void CatalogSync::rememberFp(std::string fp) {
  std::lock_guard lock(syncMu_);
  remoteFp_ = std::move(fp);
}

std::string CatalogSync::remoteFp() const {
  std::lock_guard lock(syncMu_);
  return remoteFp_;
}

void CatalogSync::syncOnStartup() {
  tasks_.spawn("启动同步", [this](std::stop_token stop) { startupSync(stop); });
}

void CatalogSync::startupSync(std::stop_token stop) {
  if (!sleepFor(stop, options_.startupDelay)) return;
  try {
    if (auto st = syncRemoteNow(); !st) {
      logf("启动同步内容失败：{}", st.error().message);
      services_.emit("catalog:synced", SyncEvent{false, st.error().message, 0}.toJson());
      followers_.autoUpdatePass("启动检查（内容同步失败）");
      return;
    }
    auto cat = services_.catalog();
    const auto count = cat ? static_cast<int64_t>(cat->toolCount()) : 0;
    services_.emit("catalog:synced", SyncEvent{true, "", count}.toJson());
    followers_.autoUpdatePass("启动检查");
  } catch (const std::exception& e) {
    logf("启动同步异常：{}", e.what());
    services_.emit("catalog:synced", SyncEvent{false, fmt::format("内容同步异常：{}", e.what()), 0}.toJson());
  }
}

void CatalogSync::startAutoSync() {
  const config::Config cfg = services_.settings();
  if (cfg.CatalogURL.empty() || cfg.DisableAutoSync) {
    logf("内容自动同步未开启");
    return;
  }
  std::stop_source loopStop;
  {
    std::lock_guard lock(syncMu_);
    if (syncStop_) syncStop_->request_stop();
    syncStop_ = loopStop;
  }
  const int64_t seconds = autoSyncIntervalSeconds(cfg.AutoSyncSec);
  // A setting of centuries would overflow the clock; a billion seconds is never reached anyway.
  const auto interval = options_.second * std::min<int64_t>(seconds, 1'000'000'000);
  tasks_.spawn("内容自动同步", [this, token = loopStop.get_token(), interval](std::stop_token group) {
    loop(group, token, interval);
  });
  logf("内容自动同步已开启，每 {} 秒回源检查一次", seconds);
}

void CatalogSync::loop(std::stop_token groupStop, std::stop_token loopStop, std::chrono::milliseconds interval) {
  std::stop_source either;
  std::stop_callback onGroup(groupStop, [&] { either.request_stop(); });
  std::stop_callback onLoop(loopStop, [&] { either.request_stop(); });
  const std::stop_token stop = either.get_token();

  auto next = Clock::now() + interval;
  for (;;) {
    const auto now = Clock::now();
    if (next > now && !sleepFor(stop, std::chrono::ceil<std::chrono::milliseconds>(next - now))) return;
    if (stop.stop_requested()) return;
    if (auto r = safeCheckAndApply(); !r) logf("自动同步检查失败：{}", r.error().message);
    // A fixed-rate ticker: ticks that fell due while the check ran are dropped, not queued.
    next += interval;
    for (const auto after = Clock::now(); next <= after;) next += interval;
  }
}

void CatalogSync::stopAutoSync() {
  std::lock_guard lock(syncMu_);
  if (syncStop_) syncStop_->request_stop();
  syncStop_.reset();
}

void CatalogSync::restartAutoSyncIfNeeded() {
  stopAutoSync();
  if (services_.settings().DisableAutoSync) {
    logf("内容自动同步已关闭");
    return;
  }
  startAutoSync();
}

bool CatalogSync::autoSyncRunning() const {
  std::lock_guard lock(syncMu_);
  return syncStop_.has_value();
}

}  // namespace tamsel::app
