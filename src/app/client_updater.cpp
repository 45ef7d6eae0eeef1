/*
 * Carries out the client's own update: each release plan is judged against the running version,
 * the user's skipped version and what earlier runs left, and a plan worth installing starts one
 * background run on the object's task group. The run reuses a staged package whose hash, size and
 * signature still check, or downloads one (an archive is also extracted), then refuses a package
 * not newer than the client and swaps it in place. Every state change goes through emitAppUpdate,
 * which records it in `last_` and sends "app:update" only when it differs. A run's end is recorded
 * by rememberRun before the busy flag clears, so the next plan sees the failure pause, the refusal
 * or the swapped-in "ready". The start-up check, the restart and the delayed clean-up of leftovers
 * are tasks of the same group.
 */
#include "app/client_updater.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/catalog_sync.h"
#include "app/operations.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/selfupdate/exe_check.h"
#include "core/selfupdate/package.h"
#include "core/selfupdate/signature.h"
#include "core/selfupdate/swap.h"
#include "core/selfupdate/version.h"

namespace fs = std::filesystem;

namespace tamsel::app {

using selfupdate::appVersion;
using selfupdate::updatePlan;

Json ClientUpdateEvent::toJson() const {
  Json j = Json::object();
  j["state"] = State;
  j["message"] = Message;
  j["current"] = Current;
  j["latest"] = Latest;
  j["notes"] = Notes;
  j["force"] = Force;
  j["percent"] = Percent;
  j["url"] = URL;
  return j;
}

// Because Notes and URL are left out, an event differing only in them is not sent, although
// emitAppUpdate still stores it as the last state.
bool ClientUpdateEvent::sameState(const ClientUpdateEvent& o) const {
  return State == o.State && Message == o.Message && Latest == o.Latest && Current == o.Current &&
         Force == o.Force && Percent == o.Percent;
}

// Divides by 1024 once, then again while the value stays at or above 1024, stopping at TB: 1536
// gives "1.5 KB" and 5 PB gives "5120.0 TB"; anything below 1024, negatives included, is printed
// as whole bytes.
std::string humanSize(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  value /= 1024;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

namespace {

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// What makes a release record the same one again: everything a run checks the package against.
std::string releaseRecord(const updatePlan& plan) {
  // Spaces around fields, letter case of the hash and a size of zero or less do not make a
  // different record, so such edits in the catalog do not reset the failure memory.
  return fmt::format("{}\n{}\n{}\n{}\n{}", trimSpace(plan.Version), trimSpace(plan.URL),
                     toLowerAscii(trimSpace(plan.SHA256)), plan.Size > 0 ? plan.Size : 0, trimSpace(plan.Signature));
}

// Latest, Notes and URL stay empty, Force false and Percent 0.
ClientUpdateEvent currentOnly(std::string state, std::string message) {
  ClientUpdateEvent e;
  e.State = std::move(state);
  e.Message = std::move(message);
  e.Current = std::string(appVersion);
  return e;
}

}  // namespace

std::string ClientUpdateHost::publicKey() const { return std::string(selfupdate::builtInPublicKey()); }

ClientUpdater::ClientUpdater(Services& services, ClientUpdateHost& host, ClientUpdateOptions options)
    : services_(services), host_(host), options_(std::move(options)) {
  // An empty clock function is replaced, so rememberRun and handlePlan can always call
  // `options_.now`; setOptions repeats this for the same reason.
  if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
}

void ClientUpdater::setOptions(ClientUpdateOptions options) {
  options_ = std::move(options);
  if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
}

void ClientUpdater::bind(Operations& ops) {
  ops.none("AppUpdaterState", [this]() -> Result<std::string> { return encoded(AppUpdaterState().toJson()); });
  ops.none("CheckAppUpdate", [this]() -> Result<std::string> { return encoded(CheckAppUpdate().toJson()); });
  ops.text("SkipAppVersion", [this](const std::string& version) { return fromStatus(SkipAppVersion(version)); });
  ops.none("ClearSkipAppVersion", [this] { return fromStatus(ClearSkipAppVersion()); });
  ops.none("RestartApp", [this] { return fromStatus(RestartApp()); });
}

ClientUpdater::~ClientUpdater() { stop(); }

void ClientUpdater::stop() { tasks_.stopAndJoin(); }

void ClientUpdater::waitIdle() { tasks_.waitIdle(); }

bool ClientUpdater::busy() const {
  std::lock_guard lock(updMu_);
  return busy_;
}

// The comparison and the replacement happen under one lock; the event is sent after the lock is
// released.
void ClientUpdater::emitAppUpdate(const ClientUpdateEvent& event) {
  bool changed = false;
  {
    std::lock_guard lock(updMu_);
    changed = !event.sameState(last_);
    last_ = event;
  }
  if (changed) services_.emit("app:update", event.toJson());
}

ClientUpdateEvent ClientUpdater::AppUpdaterState() const {
  ClientUpdateEvent e;
  {
    std::lock_guard lock(updMu_);
    e = last_;
  }
  // Before anything was emitted the page still gets a usable answer: state "idle" with the running
  // version.
  if (e.Current.empty()) e.Current = std::string(appVersion);
  if (e.State.empty()) e.State = "idle";
  return e;
}

// The user's check: a failed fetch is reported as "error", a plan goes through handlePlan as the
// user's own source, and no plan is reported as "idle".
ClientUpdateEvent ClientUpdater::CheckAppUpdate() {
  PlanResult fetched = host_.fetchRelease();
  if (!fetched) {
    ClientUpdateEvent e = currentOnly("error", fetched.error().message);
    emitAppUpdate(e);
    return e;
  }
  if (const auto& plan = *fetched) {
    handlePlan(plan, PlanSource::User);
    ClientUpdateEvent e = AppUpdaterState();
    // When handlePlan sent nothing (incomplete plan, other channel, a run already busy) and the
    // last state has no message, the reply still says whether the plan is newer.
    if (e.Message.empty()) {
      e.Message = selfupdate::IsNewer(plan->Version, appVersion)
                      ? "发现新版本 v" + plan->Version
                      : fmt::format("线上 v{} 不高于当前 v{}，无需更新", plan->Version, appVersion);
    }
    return e;
  }
  ClientUpdateEvent e = currentOnly("idle", "未检测到客户端更新信息（后台未发布或发布未生效）");
  emitAppUpdate(e);
  return e;
}

Status ClientUpdater::SkipAppVersion(const std::string& version) {
  const std::string v = trimmed(version);
  // A blank version changes nothing and counts as success.
  if (v.empty()) return {};
  // When saving fails the error is returned and no "skipped" state is sent.
  if (Status st = host_.setSkipVersion(v); !st) return st;
  ClientUpdateEvent e = currentOnly("skipped", "已跳过 v" + v + "，下次发布新版本时会再提醒");
  e.Latest = v;
  emitAppUpdate(e);
  return {};
}

// An empty version clears the skip; no state is sent.
Status ClientUpdater::ClearSkipAppVersion() { return host_.setSkipVersion(""); }

void ClientUpdater::handleCatalogRelease(const std::optional<updatePlan>& plan) {
  // The user switched automatic client updates off: the catalog's release is not looked at.
  if (services_.settings().DisableAppUpdate) return;
  handlePlan(plan, PlanSource::Automatic);
}

void ClientUpdater::handlePlan(const std::optional<updatePlan>& plan, PlanSource source) {
  try {
    // Checks run in order: completeness, channel, version, skip (automatic only), then the
    // remembered run state under the lock.
    if (!plan || trimSpace(plan->Version).empty() || trimSpace(plan->URL).empty()) {
      logf("客户端更新：发布信息不完整（缺版本号或下载地址），已忽略");
      return;
    }
    if (!selfupdate::appliesToThisClient(*plan)) {
      logf("客户端更新：v{} 属于 {} 通道，当前客户端是 {}，跳过", plan->Version, plan->normalizedChannel(),
           selfupdate::appChannel);
      return;
    }
    if (!selfupdate::IsNewer(plan->Version, appVersion)) {
      ClientUpdateEvent e = currentOnly("idle", "已是最新版本 v" + std::string(appVersion));
      // Latest is the running version here, not the plan's.
      e.Latest = std::string(appVersion);
      emitAppUpdate(e);
      return;
    }
    if (source == PlanSource::Automatic) {
      // A version the user chose to skip is not fetched behind their back; a newer release is.
      const std::string skip = trimmed(services_.settings().AppSkipVersion);
      // Only the exact skipped version is held back; a later release is fetched again
      // automatically.
      if (!skip.empty() && selfupdate::Compare(plan->Version, skip) == 0) {
        logf("客户端更新：v{} 已被跳过，不自动下载", plan->Version);
        return;
      }
    }
    const std::string record = releaseRecord(*plan);
    const auto now = options_.now();
    std::optional<ClientUpdateEvent> readyAgain;
    {
      std::lock_guard lock(updMu_);
      // A run in progress absorbs every plan, the user's included, without a report.
      if (busy_) return;
      // The user's check skips the failure test, so "retry" tries a refused or paused release
      // again at once.
      if (swapped_ && swapped_->Latest == plan->Version) {
        readyAgain = swapped_;
      } else if (source == PlanSource::Automatic && failed_ && failed_->record == record &&
                 (failed_->refused || now < failed_->retryAt)) {
        return;
      }
    }
    // Already swapped in: whatever was reported since, the answer is "ready" again.
    if (readyAgain) {
      emitAppUpdate(*readyAgain);
      return;
    }
    ClientUpdateEvent e;
    e.State = "available";
    e.Message = "发现新版本 v" + plan->Version;
    e.Current = std::string(appVersion);
    e.Latest = plan->Version;
    e.Notes = plan->Notes;
    e.Force = true;
    e.URL = plan->URL;
    emitAppUpdate(e);
    // The task gets its own copy of the plan, since the caller's optional may not outlive the
    // call.
    const updatePlan copy = *plan;
    tasks_.spawn("客户端更新", [this, copy](std::stop_token stop) { runAppUpdate(copy, true, stop); });
  } catch (const std::exception& ex) {
    logf("客户端更新：处理发布信息时异常 {}", ex.what());
  }
}

void ClientUpdater::runAppUpdate(const updatePlan& plan, bool force, std::stop_token stop) {
  {
    // Check and set in one locked step: of two runs started together, the second returns at once;
    // ClearBusy resets the flag on every exit, exceptions included.
    std::lock_guard lock(updMu_);
    if (busy_) return;
    busy_ = true;
  }
  struct ClearBusy {
    ClientUpdater* self;
    ~ClearBusy() {
      std::lock_guard lock(self->updMu_);
      self->busy_ = false;
    }
  } clearBusy{this};
  // An exception leaves the end as Failed, so the release is retried after a pause rather than
  // refused.
  RunEnd end = RunEnd::Failed;
  try {
    end = runSteps(plan, force, stop);
  } catch (const std::exception& ex) {
    logf("客户端更新：异常 {}", ex.what());
    ClientUpdateEvent e = currentOnly("error", fmt::format("更新过程出错：{}", ex.what()));
    e.Latest = plan.Version;
    emitAppUpdate(e);
  }
  // Before busy clears, so a check that finds the run over also finds what it left.
  rememberRun(plan, end);
}

void ClientUpdater::rememberRun(const updatePlan& plan, RunEnd end) {
  // Shut-down leaves the memory as it was.
  if (end == RunEnd::Stopped) return;
  if (end == RunEnd::Ready) {
    std::lock_guard lock(updMu_);
    failed_.reset();
    return;
  }
  const std::string record = releaseRecord(plan);
  const auto interval = std::chrono::seconds(autoSyncIntervalSeconds(services_.settings().AutoSyncSec));
  const auto now = options_.now();
  std::chrono::seconds pause{0};
  {
    std::lock_guard lock(updMu_);
    if (end == RunEnd::Refused) {
      // A refusal has no retry time: the automatic checks wait for a different record, only the
      // user's check tries again.
      failed_ = FailedRelease{record, true, 0, {}};
    } else {
      // The count continues only for the same record after an earlier transfer failure; anything
      // else starts again at 1.
      const int failures = failed_ && !failed_->refused && failed_->record == record ? failed_->failures + 1 : 1;
      // Doubling from the check interval, held at the longest pause.
      pause = interval;
      // With the 30-second interval (an `AutoSyncSec` below 10) failures 1, 2, 3 pause 30, 60 and
      // 120 seconds; the eighth would reach 3840 and is held at 3600.
      for (int i = 1; i < failures && pause < kMaxRetryPause; ++i) pause *= 2;
      pause = std::min(pause, kMaxRetryPause);
      failed_ = FailedRelease{record, false, failures, now + pause};
    }
  }
  if (end == RunEnd::Refused) {
    logf("客户端更新：v{} 的安装包未通过检查，发布信息更正前不再自动下载", plan.Version);
  } else {
    logf("客户端更新：v{} 更新失败，{} 秒后再自动重试", plan.Version, pause.count());
  }
}

// Returns how the run ended for rememberRun; every failure is also reported to the page as a
// non-forced "error".
ClientUpdater::RunEnd ClientUpdater::runSteps(const updatePlan& plan, bool force, std::stop_token stop) {
  auto make = [&](std::string state, std::string message, int64_t percent) {
    ClientUpdateEvent e;
    e.State = std::move(state);
    e.Message = std::move(message);
    e.Current = std::string(appVersion);
    e.Latest = plan.Version;
    e.Notes = plan.Notes;
    e.Force = force;
    e.Percent = percent;
    e.URL = plan.URL;
    return e;
  };
  auto event = [&](std::string state, std::string message, int64_t percent) {
    emitAppUpdate(make(std::move(state), std::move(message), percent));
  };
  // A failed run installed nothing the user must take: the report never blocks the page, which
  // keeps "重试" and "跳过此版本" within reach while the release stays broken.
  auto fail = [&](const std::string& message, RunEnd end) {
    ClientUpdateEvent e = make("error", message, 0);
    e.Force = false;
    emitAppUpdate(e);
    return end;
  };
  // Shut-down: nothing is reported to a page that is going away.
  auto stopped = [] {
    logf("客户端更新：客户端退出，更新已中止");
    return RunEnd::Stopped;
  };
  // Only a failure of the content kind is a refusal; any other kind is retried after a pause.
  auto refusedIf = [](selfupdate::FailureKind kind) {
    return kind == selfupdate::FailureKind::Content ? RunEnd::Refused : RunEnd::Failed;
  };

  const std::string exe = host_.exePath();
  if (exe.empty()) return fail("无法定位程序自身路径，更新中止", RunEnd::Failed);
  const fs::path exePath = fs::path(exe);
  const fs::path exeDir = exePath.parent_path();
  const std::string publicKey = host_.publicKey();

  // A client whose own folder cannot be written (installed under a system folder) can never be
  // replaced in place; it says so before anything is downloaded.
  if (Status st = selfupdate::CreateStagingDir(exeDir); !st) {
    logf("客户端更新：下载失败 {}", st.error().message);
    return fail(st.error().message, RunEnd::Failed);
  }

  std::optional<fs::path> staged;
  // A package found from an earlier run is reused only if hash and size still match; otherwise it
  // is downloaded again rather than failing.
  if (std::string found = selfupdate::FindPackage(exeDir); !found.empty()) {
    Status st = selfupdate::Verify(found, plan.SHA256, plan.Size);
    // The staged file is the package itself only for executable plans; its signature is the plan's.
    if (st && !plan.Archive) st = selfupdate::VerifySignature(found, plan.Signature, publicKey);
    if (st) {
      logf("客户端更新：复用上次已下载的安装包");
      staged = fs::path(found);
    } else {
      logf("客户端更新：上次下载的包不可用（{}），重新下载", st.error().message);
    }
  }

  // The downloaded archive is not kept, whatever the outcome: only the extracted executable is reused.
  std::optional<fs::path> archive;
  // The guard holds a reference, so it removes whatever path `archive` holds when runSteps
  // returns, success or failure.
  struct RemoveArchive {
    std::optional<fs::path>& path;
    ~RemoveArchive() {
      std::error_code ec;
      if (path) fs::remove(*path, ec);
    }
  } removeArchive{archive};

  if (!staged) {
    event("downloading", "正在下载新版本…", 0);
    int64_t lastPercent = -1;
    auto progress = [&](int64_t done, int64_t total) {
      // An unknown total gives -1; an event is sent only when the whole percent changes, so a
      // large download sends one per step rather than one per chunk.
      const int64_t percent = total > 0 ? done * 100 / total : -1;
      if (percent == lastPercent) return;
      lastPercent = percent;
      event("downloading", fmt::format("正在下载新版本… {}%（{}）", percent, humanSize(done)), percent);
    };
    // Starts as a transfer failure, so a failure whose kind is not set otherwise is retried, not
    // refused.
    selfupdate::FailureKind kind = selfupdate::FailureKind::Transfer;
    if (plan.Archive) {
      auto zip = selfupdate::FetchArchive(plan.URL, plan.SHA256, exeDir, progress, stop, &kind);
      if (!zip) {
        // A failure during shut-down is not reported, and the run counts as stopped.
        if (stop.stop_requested()) return stopped();
        logf("客户端更新：下载失败 {}", zip.error().message);
        return fail(zip.error().message, refusedIf(kind));
      }
      archive = *zip;
      if (Status st = selfupdate::VerifySignature(*zip, plan.Signature, publicKey); !st) {
        logf("客户端更新：签名校验失败 {}", st.error().message);
        return fail(st.error().message, RunEnd::Refused);
      }
      if (stop.stop_requested()) return stopped();
      event("installing", "正在解压并校验新版本…", -1);
      auto extracted = selfupdate::ExtractExeFromZip(*zip, exeDir, exePath.filename().string(), &kind);
      if (!extracted) {
        logf("客户端更新：解压校验失败 {}", extracted.error().message);
        return fail(extracted.error().message, refusedIf(kind));
      }
      staged = *extracted;
    } else {
      auto fetched = selfupdate::Fetch(plan.URL, plan.SHA256, exeDir, plan.Size, progress, stop, &kind);
      if (!fetched) {
        if (stop.stop_requested()) return stopped();
        logf("客户端更新：下载失败 {}", fetched.error().message);
        return fail(fetched.error().message, refusedIf(kind));
      }
      if (Status st = selfupdate::VerifySignature(*fetched, plan.Signature, publicKey); !st) {
        logf("客户端更新：签名校验失败 {}", st.error().message);
        std::error_code ec;
        fs::remove(*fetched, ec);  // never reused: the next run must not find it staged
        return fail(st.error().message, RunEnd::Refused);
      }
      staged = *fetched;
    }
  }

  // An empty file version does not block the install; an equal or lower one is refused, so running
  // 1.2.0 with a staged 1.2.0 ends as Refused.
  if (std::string fileVersion = selfupdate::FileVersion(*staged);
      !fileVersion.empty() && selfupdate::Compare(fileVersion, appVersion) <= 0) {
    const std::string message =
        fmt::format("更新包版本 v{} 不比当前 v{} 新，已拒绝安装（后台版本号或安装包可能填错了）", fileVersion, appVersion);
    logf("客户端更新：{}", message);
    return fail(message, RunEnd::Refused);
  }

  if (stop.stop_requested()) return stopped();
  event("installing", "正在替换程序文件…", 100);
  // Read under the lock and used outside it, since the swap touches files.
  bool swappedBefore = false;
  {
    std::lock_guard lock(updMu_);
    swappedBefore = swapped_.has_value();
  }
  // After an earlier swap of this process the client's file is that version, not the program that
  // runs: it is replaced as it is, and ".old" keeps the original.
  Status swapped = swappedBefore ? selfupdate::SwapAgain(exePath, *staged) : selfupdate::Swap(exePath, *staged);
  if (!swapped) {
    logf("客户端更新：替换失败 {}", swapped.error().message);
    return fail(swapped.error().message, RunEnd::Failed);
  }
  const std::string exeName = exePath.filename().string();
  logf("客户端更新：v{} → v{} 已替换完成，重启后生效（原文件保留为 {}.old）", appVersion, plan.Version, exeName);
  const ClientUpdateEvent ready = make("ready", "新版本 v" + plan.Version + " 已就绪，重启后生效", 100);
  {
    std::lock_guard lock(updMu_);
    // Recorded before the event is sent, so a plan handled meanwhile already answers "ready".
    swapped_ = ready;
  }
  emitAppUpdate(ready);
  services_.emit("tool:changed", nullptr);
  return RunEnd::Ready;
}

void ClientUpdater::startStartupCheck() {
  // The start-up check ignores the stop token; shut-down waits for it to finish.
  tasks_.spawn("客户端更新启动检查", [this](std::stop_token) { startupUpdateCheck(); });
}

void ClientUpdater::startupUpdateCheck() {
  startupCheck([this] { return host_.fetchRelease(); });
}

void ClientUpdater::startupCheckWith(const PlanResult& fetched) {
  // Runs on the caller's thread, so the reference to `fetched` stays valid for the whole check.
  startupCheck([&] { return fetched; });
}

void ClientUpdater::startupCheck(const std::function<PlanResult()>& fetch) {
  try {
    const config::Config cfg = services_.settings();
    if (cfg.DataDir.empty()) return;  // settings never loaded
    if (cfg.DisableAppUpdate) {
      logf("客户端更新：设置为不自动检查，启动时跳过");
      return;
    }
    PlanResult fetched = fetch();
    if (!fetched) {
      logf("客户端更新：启动检查失败 {}", fetched.error().message);
      return;
    }
    if (const auto& plan = *fetched) {
      // The source named in the log is always the catalog.
      logf("客户端更新：启动检查完成，线上 v{}（当前 v{}，来源：{}）", plan->Version, appVersion, "网站清单");
      handlePlan(plan, PlanSource::Automatic);
    } else {
      logf("客户端更新：未取到更新信息（清单没有 Release）");
    }
  } catch (const std::exception& ex) {
    logf("客户端更新：启动检查异常 {}", ex.what());
  }
}

// The new process is started first; only if that succeeds does the client quit, after
// `restartDelay`.
Status ClientUpdater::RestartApp() {
  const std::string exe = host_.exePath();
  if (exe.empty()) return Error{"无法定位程序路径"};
  if (Status st = host_.restart(exe); !st) return wrapError("重启失败", st.error());
  logf("客户端更新：重新启动 {}", exe);
  tasks_.spawn("重新启动", [this](std::stop_token stop) {
    // Shut-down during the wait means the client is ending anyway.
    if (!sleepFor(stop, options_.restartDelay)) return;
    host_.quit();
  });
  return {};
}

void ClientUpdater::scheduleCleanup(const std::string& exePath) {
  tasks_.spawn("客户端更新清理", [this, exePath](std::stop_token stop) { cleanupUpdateLeftovers(stop, exePath); });
}

void ClientUpdater::cleanupUpdateLeftovers(std::stop_token stop, const std::string& exePath) {
  // A stop during the delay ends the clean-up without touching files.
  if (!sleepFor(stop, options_.cleanupDelay)) return;
  {
    // A run in progress may be writing the partial download this would delete.
    std::lock_guard lock(updMu_);
    // A busy run skips this clean-up altogether; it is not tried again later.
    if (busy_) return;
  }
  if (std::string old = selfupdate::CleanupOldExe(exePath); !old.empty()) {
    logf("客户端更新：已清理上一版本文件 {}", fs::path(old).filename().string());
  }
  if (std::string part = selfupdate::CleanupPartial(fs::path(exePath).parent_path()); !part.empty()) {
    logf("客户端更新：已清理未完成的下载文件 {}", fs::path(part).filename().string());
  }
}

}  // namespace tamsel::app
