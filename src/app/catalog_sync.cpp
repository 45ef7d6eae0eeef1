/*
 * Moves the catalog document from its address into the local catalog. fetchChecked downloads it,
 * conditionally when the kept validators still apply, and checks its signature, expiry and serial
 * when the build carries keys. It returns either an unchanged result or the new document together
 * with the ChannelState to keep. applySync and checkAndApply then replace the catalog under
 * applyMu_, record the fingerprint and persist the state through remember, and they emit page
 * events and notify the followers. A start-up task and a fixed-rate loop run in tasks_; stop()
 * aborts in-flight downloads and joins both. stateMu_ guards the cached channel state, syncMu_
 * guards the notice, last-check, fingerprint and loop stop state, and tempMu_ guards the temporary
 * file slots.
 */
#include "app/catalog_sync.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "app/operations.h"
#include "core/catalog/catalog.h"
#include "core/catalog/codec.h"
#include "core/catalog/signed_document.h"
#include "core/common/atomic_file.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/http/fetch_file.h"

namespace tamsel::app {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Errors are swallowed, so removing a file that never got written is not a failure.
void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// No cache on the way may answer for the document without asking its origin (a conditional
// request is such an asking), and it may come compressed.
http::Options documentRequest(std::chrono::milliseconds timeout) {
  http::Options o;
  o.caller = http::Caller::CatalogSync;
  o.timeout = timeout;
  o.headers = {"Cache-Control: no-cache, no-store, must-revalidate", "Pragma: no-cache"};
  o.compressed = true;
  return o;
}

}  // namespace

// Payload of "catalog:synced" and "catalog:updated": ok, message and tool count.
Json SyncEvent::toJson() const {
  Json j = Json::object();
  j["ok"] = OK;
  j["message"] = Message;
  j["count"] = Count;
  return j;
}

// Values under 10, including zero and negatives, become 30; for example 5 gives 30, while 10 and
// 600 stay as they are.
int64_t autoSyncIntervalSeconds(int64_t autoSyncSec) { return autoSyncSec < 10 ? 30 : autoSyncSec; }

// Appends t=<seconds> with '?' or '&' as needed: "h/c.json" at 100 becomes "h/c.json?t=100", and
// "h/c.json?a=1" becomes "h/c.json?a=1&t=100"; an address that is blank after trimming stays
// empty.
std::string cacheBust(std::string_view address, int64_t unixSeconds) {
  std::string out(trimSpace(address));
  if (out.empty()) return out;
  out += out.find('?') == std::string::npos ? '?' : '&';
  out += fmt::format("t={}", unixSeconds);
  return out;
}

// Uses wall-clock seconds, so requests made in different seconds carry different addresses.
std::string cacheBust(std::string_view address) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return cacheBust(address, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}


// Both references are held, not copied; they must outlive this object and its tasks.
CatalogSync::CatalogSync(Services& services, SyncFollowers& followers, SyncOptions options)
    : services_(services), followers_(followers), options_(options) {}

// Takes effect on later fetches; a running auto-sync loop keeps the interval it captured at start.
void CatalogSync::setOptions(SyncOptions options) { options_ = options; }

// SyncCatalog fetches conditionally and applies without the manual debounce; CheckCatalogUpdate
// goes through checkAndApply and returns whether the catalog was replaced.
void CatalogSync::bind(Operations& ops) {
  ops.none("SyncCatalog", [this] { return fromStatus(syncRemoteNow()); });
  ops.none("CheckCatalogUpdate", [this]() -> Result<std::string> {
    auto replaced = checkAndApply(true);
    if (!replaced) return replaced.error();
    return encoded(*replaced);
  });
}

CatalogSync::~CatalogSync() { stop(); }

// stopAll_ is signalled first so in-flight downloads, which carry its token, abort; the loop token
// is signalled next, and only then are the tasks joined.
void CatalogSync::stop() {
  stopAll_.request_stop();
  stopAutoSync();
  tasks_.stopAndJoin();
}

// For example, DataDir "/d" without CatalogPath gives "/d/catalog.json.remote".
fs::path CatalogSync::temporaryPath(const config::Config& cfg) {
  fs::path base = cfg.CatalogPath.empty() ? fs::path(cfg.DataDir) / "catalog.json" : fs::path(cfg.CatalogPath);
  base += ".remote";
  return base;
}

// Reads the file only when the state path differs from the cached one, as on the first call or
// after DataDir changes; otherwise it returns a copy of the cached state. stateText_ lets remember
// skip rewrites that change nothing.
ChannelState CatalogSync::keptState(const config::Config& cfg) {
  const fs::path file = channelStatePath(cfg);
  std::lock_guard lock(stateMu_);
  if (file != statePath_) {
    statePath_ = file;
    auto loaded = loadChannelState(file);
    if (!loaded) logf("内容源状态无法读取，重新开始：{}：{}", file.string(), loaded.error().message);
    state_ = loaded ? std::move(*loaded) : ChannelState{};
    stateText_ = encodeChannelState(state_);
  }
  return state_;
}

ChannelState CatalogSync::channelState() { return keptState(services_.settings()); }

// Adopts the state even when saving fails (only logged), and writes the file only when the encoded
// text differs from what was last loaded or saved.
void CatalogSync::remember(const config::Config& cfg, ChannelState next) {
  const fs::path file = channelStatePath(cfg);
  std::lock_guard lock(stateMu_);
  // Overlapping checks may finish in any order; the newest serial never goes back.
  if (file == statePath_) next.newestSerial = std::max(next.newestSerial, state_.newestSerial);
  std::string text = encodeChannelState(next);
  statePath_ = file;
  state_ = std::move(next);
  if (text == stateText_) return;
  stateText_ = std::move(text);
  if (auto st = saveChannelState(file, state_); !st) logf("保存内容源状态失败：{}", st.error().message);
}

// The cached contents and fingerprint give a fast path; otherwise the fingerprint is recomputed
// under the document's Version. For example, a local Version of 7 with the same tools as document
// Version 9 matches once Version is set to 9.
bool CatalogSync::localHolds(const ChannelState& kept) {
  auto cat = services_.catalog();
  if (!cat) return false;
  catalog::Snapshot local = cat->Snapshot();
  {
    std::lock_guard lock(stateMu_);
    if (local.Categories == heldCategories_ && local.Tools == heldTools_ && kept.fingerprint == heldFingerprint_)
      return true;
  }
  // The local catalog keeps its own Version, so the content is compared under the document's.
  local.Version = kept.version;
  if (catalog::catalogFingerprint(local) != kept.fingerprint) return false;
  std::lock_guard lock(stateMu_);
  heldCategories_ = local.Categories;
  heldTools_ = local.Tools;
  heldFingerprint_ = kept.fingerprint;
  return true;
}

// The full detail goes only to the log; the page gets the short text. lastNotice_ is cleared by
// the next successful fetch, so a later refusal is announced again.
Error CatalogSync::refuse(const config::Config& cfg, const catalog::Refused& refused) {
  const std::string text(catalog::refusalText(refused.reason));
  logf("拒绝工具内容 {}：{}", cfg.CatalogURL, refused.detail);
  bool tell = false;
  {
    // The page hears a refusal once, not at every check until the maker publishes again.
    std::lock_guard lock(syncMu_);
    if (lastNotice_ != text) {
      lastNotice_ = text;
      tell = true;
    }
  }
  if (tell) services_.emit("ui:notice", Json{{"level", "error"}, {"message", text}});
  return Error{text};
}

// Returns either unchanged (with the kept release and state) or a parsed document with its next
// state; with conditional false no validators are sent, so the body is always downloaded.
Result<CatalogSync::Fetched> CatalogSync::fetchChecked(bool conditional) {
  const config::Config cfg = services_.settings();
  if (cfg.CatalogURL.empty()) return Error{"内容暂时无法更新，请稍后重试"};
  // A non-empty key list makes every document need a valid signature.
  const std::vector<std::string>& keys = options_.catalogKeys;
  const bool signedOnly = !keys.empty();

  // Fetches may overlap (a page's check during the start-up sync or a timer check): each takes a
  // file of its own, the first free one of catalog.json.remote, catalog.json.remote-1, …, and the
  // signature goes beside it with ".sig" appended.
  fs::path tmp = temporaryPath(cfg);
  // Two overlapping fetches take slot 0 (catalog.json.remote) and slot 1 (catalog.json.remote-1);
  // a slot is reused only after the Release guard frees it.
  size_t slot = 0;
  {
    std::lock_guard lock(tempMu_);
    while (tempInUse_.count(slot)) ++slot;
    tempInUse_.insert(slot);
  }
  if (slot > 0) tmp += fmt::format("-{}", slot);
  fs::path tmpSig = tmp;
  tmpSig += ".sig";
  // Whatever the outcome, the files go before their slot is free again.
  struct Release {
    CatalogSync* self;
    size_t slot;
    fs::path file, sig;
    ~Release() {
      removeQuietly(file);
      removeQuietly(sig);
      std::lock_guard lock(self->tempMu_);
      self->tempInUse_.erase(slot);
    }
  } release{this, slot, tmp, tmpSig};

  // The kept validators are sent only for the document they came with, while the local catalog
  // still holds it, and (with keys) only when a key of this build verified it.
  const ChannelState kept = keptState(cfg);
  const bool sameSource = kept.url == cfg.CatalogURL;
  const bool keptTrusted =
      !signedOnly || std::find(keys.begin(), keys.end(), kept.verifiedBy) != keys.end();
  // localHolds comes last because it may compute a fingerprint of the whole local catalog; the
  // cheaper tests short-circuit it.
  const bool ask = conditional && sameSource && kept.remembersDocument() && keptTrusted && localHolds(kept);

  // The cache-busting query plus no-cache headers keep caches from answering; the stopAll_ token
  // lets stop() abort the download.
  http::FileResult got =
      http::fetchToFile(cacheBust(cfg.CatalogURL), tmp, documentRequest(options_.downloadTimeout),
                        options_.maxDocumentBytes, stopAll_.get_token(), ask ? kept.validators : http::Validators{});
  // A body over maxDocumentBytes is reported as malformed content rather than a network failure.
  if (got.tooLarge) return wrapError("工具内容格式异常", got.status.error());
  // The log gets the real cause; the caller gets a generic network message.
  if (!got.status) {
    logf("拉取内容源失败 {}：{}", cfg.CatalogURL, got.status.error().message);
    return Error{"内容更新失败，请检查网络后重试"};
  }

  Fetched f;
  if (got.notModified) {
    // With keys, an unchanged document is still refused once its kept expiry has passed.
    if (signedOnly) {
      if (auto refused = catalog::checkExpiry(kept.expires, options_.now())) return refuse(cfg, *refused);
    }
    f.unchanged = true;
    f.release = kept.release;
    // The kept state is passed on unchanged, so remember finds nothing to write.
    f.next = kept;
  } else {
    auto text = readFile(tmp);
    if (!text) return text.error();
    auto parsed = catalog::parseCatalog(*text, 0);
    if (!parsed) return wrapError("工具内容格式异常", parsed.error());

    ChannelState next;
    next.url = cfg.CatalogURL;
    next.validators = got.validators;
    next.fingerprint = catalog::catalogFingerprint(*parsed);
    next.version = parsed->Version;
    next.release = parsed->Release;
    // The serial carries over even for an unsigned document, so it is not lost when keys are
    // absent.
    next.newestSerial = kept.newestSerial;
    if (signedOnly) {
      const std::string sigAddress = signatureAddress(cfg.CatalogURL);
      // The signature is asked conditionally only when its validators came from the same address
      // and a trusted key; the document's own conditional flag does not matter here.
      const bool askSig = sameSource && keptTrusted && !kept.signature.empty() && !kept.signatureValidators.empty();
      http::FileResult sig = http::fetchToFile(
          cacheBust(sigAddress), tmpSig, documentRequest(options_.downloadTimeout), options_.maxSignatureBytes,
          stopAll_.get_token(), askSig ? kept.signatureValidators : http::Validators{});
      // Only 404 or 410 means no signature is published and counts as Unsigned; other failures are
      // treated as network errors.
      if (!sig.status && !sig.tooLarge && (sig.code == 404 || sig.code == 410)) {
        return refuse(cfg, {catalog::Refusal::Unsigned, fmt::format("签名 {} 不存在：{}", sigAddress, sig.status.error().message)});
      }
      if (sig.tooLarge) return refuse(cfg, {catalog::Refusal::BadSignature, "签名文件过大"});
      if (!sig.status) {
        logf("拉取内容源失败 {}：{}", sigAddress, sig.status.error().message);
        return Error{"内容更新失败，请检查网络后重试"};
      }
      // On a 304 the kept signature is reused, since the signature file did not change.
      std::string signature = kept.signature;
      if (!sig.notModified) {
        auto sigText = readFile(tmpSig);
        if (!sigText) return sigText.error();
        signature = std::string(trimSpace(*sigText));
      }
      std::string key;
      // The signature is checked against the raw downloaded text; key receives the key that
      // verified it, which becomes verifiedBy.
      if (auto refused = catalog::verifyDocument(*text, signature, keys, key)) return refuse(cfg, *refused);
      if (auto refused = catalog::checkFreshness(*parsed, kept.newestSerial, options_.now()))
        return refuse(cfg, *refused);
      next.expires = parsed->Expires;
      next.signature = std::move(signature);
      next.signatureValidators = sig.notModified ? kept.signatureValidators : sig.validators;
      next.verifiedBy = key;
      // Taking the max keeps the accepted serial from going back.
      next.newestSerial = std::max(kept.newestSerial, parsed->Serial);
    }
    f.release = parsed->Release;
    f.doc = std::move(*parsed);
    f.next = std::move(next);
  }
  {
    // A successful fetch resets the notice, so the next refusal reaches the page again.
    std::lock_guard lock(syncMu_);
    lastNotice_.clear();
  }
  return f;
}

// This is always unconditional, so doc holds the document; nothing is applied or remembered here.
Result<catalog::Snapshot> CatalogSync::fetchRemote() {
  auto fetched = fetchChecked(false);
  if (!fetched) return fetched.error();
  return std::move(fetched->doc);
}

// Unlike checkAndApply, this has no manual debounce, does not notify followers and emits no
// catalog:updated.
Status CatalogSync::syncRemoteNow() {
  auto fetched = fetchChecked(true);
  if (!fetched) return fetched.error();
  return applySync(*fetched);
}

// "tool:changed" is emitted even when nothing was replaced; the count comes from the live catalog
// when the document was unchanged.
Status CatalogSync::applySync(Fetched& fetched) {
  auto cat = services_.catalog();
  if (!cat) return Error{"内容暂时无法更新，请稍后重试"};
  const config::Config cfg = services_.settings();
  size_t count = 0;
  {
    std::lock_guard apply(applyMu_);
    // Not modified: the local catalog already holds this document (the validators are sent only
    // then), so there is nothing to replace.
    if (!fetched.unchanged) {
      if (auto st = cat->ReplaceAll(fetched.doc); !st) return wrapError("工具内容校验不通过", st.error());
    }
    rememberFp(fetched.next.fingerprint);
    remember(cfg, std::move(fetched.next));
    count = fetched.unchanged ? cat->toolCount() : fetched.doc.toolCount();
  }
  services_.emit("tool:changed", nullptr);
  logf("内容同步成功，共 {} 个工具", count);
  return {};
}

// A manual check within manualAbsorb of any previous check returns false without fetching;
// automatic checks always fetch and restart the window. For example, with a 5 s window, a timer
// check at t=0 absorbs a manual check at t=3.
Result<bool> CatalogSync::checkAndApply(bool manual) {
  {
    std::lock_guard lock(syncMu_);
    const auto now = Clock::now();
    if (manual && lastCheck_ && now - *lastCheck_ < options_.manualAbsorb) return false;
    lastCheck_ = now;
  }

  auto fetched = fetchChecked(true);
  if (!fetched) return fetched.error();

  // The followers get the release record even when the document is unchanged.
  followers_.releaseFetched(fetched->release);
  // Not modified: the local catalog holds this document already.
  if (fetched->unchanged) return false;

  const config::Config cfg = services_.settings();
  const std::string& fp = fetched->next.fingerprint;
  if (fp.empty()) return false;
  auto cat = services_.catalog();
  if (!cat) return false;
  {
    // Overlapping checks that fetched the same document apply it once: the second one compares
    // after the first has replaced the catalog.
    std::lock_guard apply(applyMu_);
    if (fp == catalog::catalogFingerprint(cat->Snapshot())) {
      rememberFp(fp);
      remember(cfg, std::move(fetched->next));
      return false;
    }
    // Applied before: the local catalog differs from it only in the Version it keeps.
    if (remoteFp() == fp) {
      remember(cfg, std::move(fetched->next));
      return false;
    }
    if (auto st = cat->ReplaceAll(fetched->doc); !st) return wrapError("工具内容校验不通过", st.error());
    rememberFp(fp);
    remember(cfg, std::move(fetched->next));
  }
  // Events and the automatic update pass run after applyMu_ is released, so followers may start a
  // check of their own without waiting on it.
  const auto count = static_cast<int64_t>(fetched->doc.toolCount());
  services_.emit("tool:changed", nullptr);
  logf("检测到内容更新，已应用，共 {} 个工具", count);
  services_.emit("catalog:updated", SyncEvent{true, "工具内容已更新", count}.toJson());
  followers_.autoUpdatePass("内容更新后");
  return true;
}

// An exception becomes a logged false, so the auto-sync loop keeps ticking.
Result<bool> CatalogSync::safeCheckAndApply() {
  try {
    return checkAndApply(false);
  } catch (const std::exception& e) {
    logf("自动同步异常：{}", e.what());
    return false;
  }
}

// remoteFp_ is the fingerprint of the document last applied or matched, read by checkAndApply to
// skip reapplying.
void CatalogSync::rememberFp(std::string fp) {
  std::lock_guard lock(syncMu_);
  remoteFp_ = std::move(fp);
}

std::string CatalogSync::remoteFp() const {
  std::lock_guard lock(syncMu_);
  return remoteFp_;
}

// The task belongs to tasks_, so stop() interrupts its start-up delay and joins it.
void CatalogSync::syncOnStartup() {
  tasks_.spawn("启动同步", [this](std::stop_token stop) { startupSync(stop); });
}

// A stop during the start-up delay returns without fetching. The followers get the release or the
// error before the apply is tried, and an apply failure still triggers the automatic update pass.
void CatalogSync::startupSync(std::stop_token stop) {
  if (!sleepFor(stop, options_.startupDelay)) return;
  try {
    // One request at start-up: the client update's start-up check takes its release record from
    // this fetch (see lifecycle.cpp) instead of asking the server for the same document again.
    auto fetched = fetchChecked(true);
    followers_.startupReleaseFetched(fetched ? Result<catalog::ReleasePtr>(fetched->release)
                                             : Result<catalog::ReleasePtr>(fetched.error()));
    if (auto st = fetched ? applySync(*fetched) : Status(fetched.error()); !st) {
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

// Each call gets its own stop source, and any previous loop is signalled to end, so at most one
// loop keeps checking.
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

// Either stopping the whole group or stopping this loop alone ends it; the callbacks forward both
// into one token.
void CatalogSync::loop(std::stop_token groupStop, std::stop_token loopStop, std::chrono::milliseconds interval) {
  std::stop_source either;
  std::stop_callback onGroup(groupStop, [&] { either.request_stop(); });
  std::stop_callback onLoop(loopStop, [&] { either.request_stop(); });
  const std::stop_token stop = either.get_token();

  // The first check comes one interval after start, not at once.
  auto next = Clock::now() + interval;
  for (;;) {
    const auto now = Clock::now();
    if (next > now && !sleepFor(stop, std::chrono::ceil<std::chrono::milliseconds>(next - now))) return;
    if (stop.stop_requested()) return;
    if (auto r = safeCheckAndApply(); !r) logf("自动同步检查失败：{}", r.error().message);
    // A fixed-rate ticker: ticks that fell due while the check ran are dropped, not queued.
    next += interval;
    // For example, with a 30 s interval and a check due at 30 that ends at 100, next steps to 60,
    // 90, then 120, so the next check runs at 120.
    for (const auto after = Clock::now(); next <= after;) next += interval;
  }
}

// Only signals the loop; it ends at its next wait, and the task is joined by stop().
void CatalogSync::stopAutoSync() {
  std::lock_guard lock(syncMu_);
  if (syncStop_) syncStop_->request_stop();
  syncStop_.reset();
}

// Reads the settings afresh, so an interval or address change takes effect on the new loop.
void CatalogSync::restartAutoSyncIfNeeded() {
  stopAutoSync();
  if (services_.settings().DisableAutoSync) {
    logf("内容自动同步已关闭");
    return;
  }
  startAutoSync();
}

// True from startAutoSync until stopAutoSync; it does not tell whether the task has already
// returned.
bool CatalogSync::autoSyncRunning() const {
  std::lock_guard lock(syncMu_);
  return syncStop_.has_value();
}

}  // namespace tamsel::app
