/*
 * Runs background passes that reinstall installed tools whose catalog version is newer, one at a
 * time, through the ordinary install requests, and serves the per-tool hold switch. A trigger sets
 * `autoRunning_` under `autoMu_` and spawns one task, whose guard clears the flag however `run`
 * ends. `run` takes the `updatable()` list and emits "tool:autoupdate". For each tool it then
 * marks the tool auto, requests the install, and polls until the install is idle or the limit
 * passes. A tool whose row did not reach the catalog version gets its entry key stored in
 * `shortOf_`, and `updatable()` skips it until the version, URL or digest changes.
 */
#include "app/tool_updater.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/operations.h"
#include "core/catalog/catalog.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/launcher/launcher.h"
#include "core/selfupdate/version.h"
#include "core/store/store.h"

namespace tamsel::app {
namespace {

// What an automatic attempt installs: another version, address or digest is another attempt.
std::string entryKey(const catalog::Tool& tool) { return tool.Version + '\n' + tool.Pkg.URL + '\n' + tool.Pkg.SHA256; }

}  // namespace

Json AutoUpdateEvent::toJson() const {
  Json j = Json::object();
  j["count"] = Count;
  j["names"] = Names;
  return j;
}

ToolUpdater::ToolUpdater(Services& services, InstallRequests& installs, ToolUpdateOptions options)
    : services_(services), installs_(installs), options_(options) {}

// With no launcher, no tool counts as running.
bool ToolUpdater::isRunning(const std::string& id) const {
  launcher::Manager* ln = services_.launcher();
  return ln && ln->IsRunning(id);
}

// Stopping and joining first means the task, which captures `this`, cannot outlive the members it
// reads.
ToolUpdater::~ToolUpdater() { stop(); }

void ToolUpdater::stop() { tasks_.stopAndJoin(); }

void ToolUpdater::waitIdle() { tasks_.waitIdle(); }

bool ToolUpdater::running() const {
  std::lock_guard lock(autoMu_);
  return autoRunning_;
}

bool ToolUpdater::isAuto(const std::string& id) const {
  std::lock_guard lock(autoMu_);
  return autoIDs_.count(id) > 0;
}

void ToolUpdater::markAuto(const std::string& id, bool on) {
  std::lock_guard lock(autoMu_);
  if (on) {
    autoIDs_.insert(id);
  } else {
    autoIDs_.erase(id);
  }
}

// Expects exactly [id, boolean]; a non-boolean second argument is refused before the store is
// touched.
void ToolUpdater::bind(Operations& ops) {
  ops.add("SetUpdateHold", [this](const Json& args) -> Result<std::string> {
    Args a("SetUpdateHold", args);
    if (auto st = a.expect(2); !st) return st.error();
    auto id = a.text(0);
    if (!id) return id.error();
    if (!a.at(1).is_boolean()) return Error{"参数错误：SetUpdateHold 的第 2 个参数应为布尔值"};
    return fromStatus(SetUpdateHold(*id, a.at(1).get<bool>()));
  });
}

Status ToolUpdater::SetUpdateHold(const std::string& id, bool hold) {
  auto st = services_.store();
  if (!st) return Error{"状态库未就绪"};
  bool installed = false;
  bool changed = false;
  // `modify` only yields a Status, so whether a row existed and whether `Hold` actually flipped
  // are carried out through captured flags; the callback returns `changed`.
  const Status written = st->modify(id, [&](store::Installed& row, bool found) {
    installed = found;
    changed = found && row.Hold != hold;
    row.Hold = hold;
    return changed;
  });
  if (!written) return written;
  if (!installed) return Error{"尚未安装，请先获取"};
  // Setting a hold to the value it already has succeeds with no log, no change event and no pass.
  if (!changed) return {};
  if (hold) {
    logf("已暂停自动更新 {}", id);
  } else {
    logf("已恢复自动更新 {}", id);
  }
  services_.toolChanged(id);
  // Lifting a hold is when the user expects the waiting update; the next trigger may be far off.
  if (!hold) autoUpdateInstalled("恢复自动更新");
  return {};
}

std::vector<catalog::Tool> ToolUpdater::updatable() {
  std::vector<catalog::Tool> out;
  auto st = services_.store();
  auto cat = services_.catalog();
  if (!st || !cat) return out;
  auto rows = st->Map();
  if (!rows) return out;
  for (const auto& tool : cat->List()) {  // hidden tools too: an installed tool stays current
    auto row = rows->find(tool.ID);
    if (row == rows->end()) continue;
    const std::string_view installed = trimSpace(row->second.Version);
    const std::string_view offered = trimSpace(tool.Version);
    if (installed.empty() || offered.empty()) continue;
    // Only strictly newer offers pass: Compare(offered, installed) <= 0 drops equal and older
    // ones. With installed 1.3 and offered 1.2 nothing happens here, although the view's HasUpdate
    // would show an update.
    if (selfupdate::Compare(tool.Version, row->second.Version) <= 0) continue;
    if (row->second.Hold) continue;
    if (isRunning(tool.ID)) continue;
    // Setup-type tools are never reinstalled automatically.
    if (tool.Launch.IsInstaller()) continue;
    {
      std::lock_guard lock(autoMu_);
      if (auto fell = shortOf_.find(tool.ID); fell != shortOf_.end()) {
        if (fell->second == entryKey(tool)) continue;
        shortOf_.erase(fell);  // the catalog entry changed: a new attempt
      }
    }
    out.push_back(tool);
  }
  return out;
}

void ToolUpdater::autoUpdateInstalled(std::string_view reason) {
  if (services_.settings().DisableAutoUpdate) return;
  if (!services_.downloads()) return;
  {
    std::lock_guard lock(autoMu_);
    // A trigger that arrives while a run exists is dropped, not queued.
    if (autoRunning_) return;
    autoRunning_ = true;
  }
  const bool started = tasks_.spawn("自动更新", [this, why = std::string(reason)](std::stop_token stop) {
    // The guard's destructor clears `autoRunning_` when `run` returns or unwinds, so a later
    // trigger can start again.
    struct Done {
      ToolUpdater* self;
      ~Done() {
        std::lock_guard lock(self->autoMu_);
        self->autoRunning_ = false;
      }
    } done{this};
    run(stop, why);
  });
  // A refused spawn has no task to clear the flag, so it is cleared here; otherwise every later
  // trigger would be dropped.
  if (!started) {
    std::lock_guard lock(autoMu_);
    autoRunning_ = false;
  }
}

void ToolUpdater::run(std::stop_token stop, const std::string& reason) {
  const std::vector<catalog::Tool> list = updatable();
  if (list.empty()) return;

  AutoUpdateEvent ev;
  ev.Count = static_cast<int64_t>(list.size());
  for (const auto& t : list) ev.Names.push_back(t.Name);
  logf("自动更新（{}）：发现 {} 个工具需要更新：{}", reason, list.size(), fmt::join(ev.Names, "、"));
  services_.emit("tool:autoupdate", ev.toJson());

  for (const auto& tool : list) {
    if (stop.stop_requested()) return;
    if (services_.settings().DisableAutoUpdate) return;
    // Checked again per tool: a tool started after the list was built is skipped, and `shortOf_`
    // does not record it.
    if (isRunning(tool.ID)) continue;
    // Set before the request and cleared after the wait, so `isAuto` is true for the whole install
    // this run started.
    markAuto(tool.ID, true);
    Status st = installs_.InstallTool(tool.ID);
    // Only an accepted request is waited on. The wait ends when the install is idle, on stop, or
    // after `installLimit` (30 minutes by default).
    if (st) waitInstallIdle(stop, tool.ID);
    markAuto(tool.ID, false);
    if (!st) logf("自动更新 {} 失败：{}", tool.ID, st.error().message);
    // Returning here, before `reached`, keeps an interrupted install from being recorded as fallen
    // short.
    if (stop.stop_requested()) return;
    if (!reached(tool)) {
      // Every trigger would try the same download again (a broken package, a refused entry), so
      // the attempt is remembered until the catalog entry changes; the user can still update.
      {
        std::lock_guard lock(autoMu_);
        shortOf_[tool.ID] = entryKey(tool);
      }
      logf("自动更新 {} 未能更新到 v{}，在该版本的内容变化前不再自动重试", tool.ID, tool.Version);
    }
  }
}

bool ToolUpdater::reached(const catalog::Tool& tool) {
  auto st = services_.store();
  if (!st) return false;
  auto row = st->Get(tool.ID);
  // A missing store or row counts as not reached, so a failed request also ends in `shortOf_`.
  return row && selfupdate::Compare(tool.Version, row->Version) <= 0;
}

void ToolUpdater::waitInstallIdle(std::stop_token stop, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + options_.installLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!installs_.isBusy(id)) return;
    // A false from `sleepFor` ends the wait early, without reaching the deadline.
    if (!sleepFor(stop, options_.pollEvery)) return;
  }
}

}  // namespace tamsel::app
