/*
 * Finds where an installer tool's installed program lives and records it in the store.
 * installerProgram checks what is known without searching: the stored run path, then an absolute
 * configured path. installerQuery builds a finder query from the catalog entry, the stored folders
 * and the configured search places, and searchInstallerProgram runs it within a time budget. Each
 * successful search goes through rememberInstallerPath and then services_.toolChanged. Background
 * searches are throttled per tool by locatePending_, runWatch polls after a setup program starts
 * until the program appears or the wait times out, and bind exposes the user's locate, pick, set
 * and clear actions as operations that return JSON text.
 */
#include "app/locator.h"

#include <fmt/format.h>

#include <cctype>

#include "app/operations.h"
#include "app/tool_paths.h"
#include "core/catalog/catalog.h"
#include "core/common/log.h"
#include "core/common/task.h"
#include "core/common/text.h"
#include "core/store/store.h"
#include "platform/file_names.h"

namespace tamsel::app {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kSearchBudget = 8s;        // background, launch and user searches
constexpr auto kWatchCycle = 2s;
// The watch wakes every kWatchCycle but searches at most once per kWatchSearchEvery, each search
// bounded by kWatchSearchBudget, so a full 1200 s watch runs roughly 60 searches at most.
constexpr auto kWatchSearchEvery = 20s;
constexpr auto kWatchSearchBudget = 2s;
// The two notices are shown once each, after about 15 s and 60 s of watching; at kWatchTimeout, 20
// minutes, the watch gives up.
constexpr auto kWatchFirstNotice = 15s;
constexpr auto kWatchSecondNotice = 60s;
constexpr auto kWatchTimeout = 1200s;
constexpr auto kPendingFor = 300s;        // one background search per tool in this time
// kStartupSearches caps how many tools the start-up pass schedules; kLocateCandidates is how many
// finder hits a user's locate request lists.
constexpr int kStartupSearches = 4;
constexpr int kLocateCandidates = 5;

// The label a found path is recorded under.
std::string automaticLabel(std::string_view finderSource) {
  // A blank source yields the bare label; otherwise the finder's source is appended in full-width
  // parentheses.
  std::string_view source = trimSpace(finderSource);
  if (source.empty()) return "自动定位";
  return fmt::format("自动定位（{}）", source);
}

// Quotes and blanks around a pasted path, in whichever order they were added.
std::string trimPathInput(std::string_view text) {
  // Trimming blanks first lets quotes inside surrounding spaces be stripped, and the final trim
  // removes blanks that sat inside the quotes: ` " C:\a.exe " ` becomes `" C:\a.exe "`, then `
  // C:\a.exe `, then `C:\a.exe`.
  text = trimSpace(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(trimSpace(text));
}


}  // namespace

// Every field is written, with Candidates copied into a JSON array, so a result with OK false
// still carries its Message to the page.
Json LocateResult::toJson() const {
  Json j = Json::object();
  j["ok"] = OK;
  j["path"] = Path;
  j["source"] = Source;
  j["candidates"] = Json::array();
  for (const auto& c : Candidates) j["candidates"].push_back(c);
  j["message"] = Message;
  return j;
}

// The default clock pairs the steady clock with sleepFor, so a stop request cuts a watch's wait
// short.
Locator::Locator(Services& services, AutoUpdateTrigger& autoUpdate)
    : services_(services),
      toolUpdate_(autoUpdate),
      clock_{[] { return std::chrono::steady_clock::now(); },
             [](std::stop_token stop, std::chrono::milliseconds d) { return sleepFor(stop, d); }} {}

void Locator::bind(Operations& ops) {
  // located turns a failed call into its error and a LocateResult into JSON text; a LocateResult
  // with OK false is still a success at this level, carrying only its message.
  auto located = [](const Result<LocateResult>& r) -> Result<std::string> {
    if (!r) return r.error();
    return encoded(r->toJson());
  };
  ops.text("LocateToolProgram", [this, located](const std::string& id) { return located(LocateToolProgram(id)); });
  ops.text("PickToolProgram", [this, located](const std::string& id) { return located(PickToolProgram(id)); });
  ops.text("ClearToolProgram", [this](const std::string& id) { return fromStatus(ClearToolProgram(id)); });
  // SetToolProgram takes two arguments, id then path; a wrong count or a non-text argument returns
  // the Args error before the locator is called.
  ops.add("SetToolProgram", [this](const Json& args) -> Result<std::string> {
    Args a("SetToolProgram", args);
    if (auto st = a.expect(2); !st) return st.error();
    auto id = a.text(0);
    if (!id) return id.error();
    auto path = a.text(1);
    if (!path) return path.error();
    return fromStatus(SetToolProgram(*id, *path));
  });
}

// Both setters swap the value under configMu_, and readers copy it under the same lock, so a
// search or watch already running keeps the clock or places it started with.
void Locator::setClock(Clock clock) {
  std::lock_guard lock(configMu_);
  clock_ = std::move(clock);
}

void Locator::setSearchPlaces(SearchPlaces places) {
  std::lock_guard lock(configMu_);
  places_ = std::move(places);
}

Locator::Clock Locator::clock() const {
  std::lock_guard lock(configMu_);
  return clock_;
}

// The uninstall source is copied out under the lock and the finder is built after the lock is
// released; a null source falls back to the system's uninstall entries.
appfind::Finder Locator::finder(std::stop_token stop) {
  std::shared_ptr<const appfind::UninstallSource> source;
  {
    std::lock_guard lock(configMu_);
    source = places_.source;
  }
  if (!source) source = appfind::systemUninstallSource();
  return appfind::Finder(std::move(source), {}, std::move(stop));
}

// Returns nothing when the catalog is not loaded or has no tool with that id; callers treat both
// cases as a missing tool.
std::optional<catalog::Tool> Locator::findTool(const std::string& id) {
  auto cat = services_.catalog();
  if (!cat) return std::nullopt;
  return cat->Get(id);
}

// The stored path wins when it still names an existing file, labelled with its recorded source or
// a default label when none was recorded; a stored path whose file has gone falls through to the
// catalog's configured path.
std::optional<ProgramPath> Locator::installerProgram(const catalog::Tool& tool) {
  if (auto st = services_.store()) {
    if (auto row = st->Get(tool.ID); row) {
      std::string stored(trimSpace(row->RunPath));
      if (!stored.empty() && fileExists(stored)) {
        std::string source(trimSpace(row->RunPathSource));
        return ProgramPath{stored, source.empty() ? "上次定位" : source};
      }
    }
  }
  // Only an absolute configured path counts: a relative one would be resolved against whatever
  // folder the client happens to run in; it only feeds the locate name.
  std::string configured = expandPath(tool.Launch.RunPath);
  if (!configured.empty() && fs::path(configured).is_absolute() && fileExists(configured))
    return ProgramPath{configured, "清单路径"};
  return std::nullopt;
}

std::optional<appfind::Query> Locator::installerQuery(const catalog::Tool& tool) {
  // Without a locate name there is nothing to search for, so no query is built and every search
  // path returns empty.
  const std::string name = tool.Launch.LocateName();
  if (name.empty()) return std::nullopt;
  appfind::Query q;
  q.name = name;
  q.keyword = tool.Launch.MatchKeyword(tool.Name);
  if (auto st = services_.store()) {
    if (auto row = st->Get(tool.ID); row) {
      // Known folders are added in order: the stored install dir, the folder of the stored entry
      // path, then the configured open dir; empty values are skipped but duplicates are not
      // removed.
      if (!row->InstallDir.empty()) q.knownDirs.push_back(row->InstallDir);
      if (!row->EntryPath.empty()) {
        std::string folder = fs::path(row->EntryPath).parent_path().string();
        if (!folder.empty()) q.knownDirs.push_back(std::move(folder));
      }
    }
  }
  if (std::string open = expandPath(tool.Launch.OpenDirPath); !open.empty()) q.knownDirs.push_back(std::move(open));
  {
    std::lock_guard lock(configMu_);
    q.roots = places_.roots;  // empty: the finder's default roots
  }
  {
    // The client's own tools directory is passed to the finder as off limits.
    if (fs::path tools = services_.layout().ToolsDir; !tools.empty()) q.offLimits.push_back(tools.string());
  }
  return q;
}

std::optional<appfind::Result> Locator::searchInstallerProgram(const catalog::Tool& tool,
                                                               std::chrono::milliseconds budget,
                                                               std::stop_token stop) {
  // Only the single best candidate is requested; the stop token lets the host cut a background
  // search short.
  auto q = installerQuery(tool);
  if (!q) return std::nullopt;
  q->budget = budget;
  auto results = finder(std::move(stop)).Candidates(*q, 1);
  if (results.empty()) return std::nullopt;
  return results.front();
}

Status Locator::rememberInstallerPath(const catalog::Tool& tool, const std::string& path, const std::string& label) {
  auto st = services_.store();
  // A missing store is an error, but a blank path is a silent success that writes nothing.
  if (!st) return Error{"状态库未就绪"};
  if (trimSpace(path).empty()) return {};
  // A new row also gets the found path as its entry path; an existing row keeps its entry path and
  // its install dir, unless the dir is empty, in which case the program's folder fills it
  // (C:\A\b.exe gives C:\A). The version is set to the catalog's in both cases.
  Status written = st->modify(tool.ID, [&](store::Installed& row, bool found) {
    if (!found) {
      row = store::Installed{};
      row.ToolID = tool.ID;
      row.EntryPath = path;
    }
    row.RunPath = path;
    row.RunPathSource = label;
    row.Version = tool.Version;
    if (row.InstallDir.empty()) row.InstallDir = fs::path(path).parent_path().string();
    return true;
  });
  if (!written) logf("记录安装包定位结果失败 {}: {}", tool.ID, written.error().message);
  return written;
}

void Locator::scheduleFind(const catalog::Tool& tool) {
  // Tools that cannot be searched for, or whose program is already known, schedule nothing.
  if (tool.Launch.LocateName().empty() || installerProgram(tool)) return;
  {
    std::lock_guard lock(locateMu_);
    const auto now = clock().now();
    auto it = locatePending_.find(tool.ID);
    // This check-and-set runs under locateMu_. A request for the same tool within kPendingFor of
    // the last one is dropped: one at 0 s blocks another at 299 s but not one at 300 s. The time
    // is stamped before the search runs, so a failed search also blocks retries for that period.
    if (it != locatePending_.end() && now - it->second < kPendingFor) return;
    locatePending_[tool.ID] = now;
  }
  // tool is captured by copy, so the task keeps its own catalog entry after the caller returns.
  services_.spawn("自动定位 " + tool.ID, [this, tool](std::stop_token stop) {
    try {
      auto hit = searchInstallerProgram(tool, kSearchBudget, stop);
      // A failed or stopped search leaves nothing behind; a hit is remembered even if the write
      // fails, and toolChanged still fires.
      if (!hit) return;
      (void)rememberInstallerPath(tool, hit->Path, automaticLabel(hit->Source));
      logf("自动定位 {} → {}（来源 {}）", tool.ID, hit->Path, hit->Source);
      services_.toolChanged(tool.ID);
    } catch (const std::exception& e) {
      logf("自动定位 {} 时发生异常（已忽略，不影响界面）：{}", tool.ID, e.what());
    }
  });
}

void Locator::autoLocateMissingInstallers() {
  // Runs as its own task so start-up is not held up while the catalog is walked.
  services_.spawn("启动补定位", [this](std::stop_token stop) {
    try {
      if (!services_.store()) return;
      auto cat = services_.catalog();
      if (!cat) return;
      int scheduled = 0;
      for (const catalog::Tool& tool : cat->Visible()) {
        // Each tool passed to scheduleFind uses one of the kStartupSearches slots, even when
        // scheduleFind then drops it as already pending.
        if (scheduled >= kStartupSearches || stop.stop_requested()) break;
        // The same cheap checks as scheduleFind are repeated here so that skipped tools do not use
        // a slot.
        if (!tool.Launch.IsInstaller() || tool.Launch.LocateName().empty() || installerProgram(tool)) continue;
        scheduleFind(tool);
        ++scheduled;
      }
    } catch (const std::exception& e) {
      logf("启动补定位时发生异常（已忽略）：{}", e.what());
    }
  });
}

// A known program is returned without searching or writing; otherwise a blocking search bounded by
// kSearchBudget runs in the caller's thread.
Result<std::string> Locator::locateAndRemember(const catalog::Tool& tool) {
  if (auto program = installerProgram(tool)) return program->path;
  if (auto hit = searchInstallerProgram(tool, kSearchBudget)) {
    (void)rememberInstallerPath(tool, hit->Path, automaticLabel(hit->Source));
    logf("自动定位到 {}：{}（来源 {}）", tool.ID, hit->Path, hit->Source);
    services_.toolChanged(tool.ID);
    return hit->Path;
  }
  // The error differs by whether the catalog gives a locate name: with one, the user is pointed to
  // manual locate; without one, the catalog entry itself lacks the information.
  const std::string name = tool.Launch.LocateName();
  if (!name.empty())
    return Error{fmt::format(
        "没找到安装后的 {}。可能还没安装完成，或装在非常规位置 —— 请在工具详情里点「定位程序」手动指定", name)};
  return Error{
      fmt::format("「{}」是安装包类型，但暂未提供安装后程序信息，无法自动找到程序，请联系管理员补充", tool.Name)};
}

std::string Locator::installerOpenDir(const std::string& program, const std::string& installDir,
                                      const catalog::Launch& launch) {
  // Priority goes to the configured open dir, then the program's folder, then the install dir,
  // which may itself be empty.
  if (std::string configured = expandPath(launch.OpenDirPath); !configured.empty()) return configured;
  if (!program.empty()) return fs::path(program).parent_path().string();
  return installDir;
}

void Locator::watchInstaller(const std::string& id, const std::string& version) {
  auto tool = findTool(id);
  if (!tool) return;
  // Without a locate name the watch could never succeed, so no task is started.
  if (tool->Launch.LocateName().empty()) {
    logf("安装包 {} 未配置「安装后程序名/启动路径」，无法自动确认安装结果", id);
    // Nothing will follow this report, so it ends the install's record on the page: the package
    // did its part, and the tool now waits to be located.
    services_.step(id, "done", 100,
                   "安装程序已启动；暂未提供「安装后程序名」，装完后请点「定位程序」指定一下（只需一次）");
    return;
  }
  services_.spawn("安装监视 " + id, [this, id, version](std::stop_token stop) { runWatch(stop, id, version); });
}

void Locator::runWatch(std::stop_token stop, const std::string& id, const std::string& version) {
  // The clock is copied once, so a later setClock does not change a running watch.
  const Clock c = clock();
  const auto start = c.now();
  int stage = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSearch;
  for (;;) {
    // Each cycle sleeps first, so the earliest check comes one kWatchCycle after the start; a stop
    // request ends the watch without any final step report.
    if (!c.sleep(stop, kWatchCycle)) return;
    auto tool = findTool(id);
    // The tool leaving the catalog also ends the watch silently.
    if (!tool) return;
    std::optional<std::string> program;
    if (auto known = installerProgram(*tool)) {
      program = known->path;
    } else if (const auto now = c.now(); !lastSearch || now - *lastSearch >= kWatchSearchEvery) {
      lastSearch = now;
      if (auto hit = searchInstallerProgram(*tool, kWatchSearchBudget, stop)) {
        (void)rememberInstallerPath(*tool, hit->Path, automaticLabel(hit->Source));
        logf("安装包 {} 自动定位到 {}（来源 {}）", id, hit->Path, hit->Source);
        program = hit->Path;
      }
    }

    // Finding the program by either route ends the watch as installed. The stored version is
    // updated only on an existing row, since the lambda returns found; then the page is told and
    // an automatic update pass runs.
    if (program) {
      if (auto st = services_.store()) {
        (void)st->modify(id, [&](store::Installed& row, bool found) {
          row.Version = version;
          return found;
        });
      }
      logf("安装包完成 {}", id);
      services_.step(id, "installed", 100, "安装完成");
      services_.toolChanged(id);
      toolUpdate_.autoUpdatePass("安装完成后");
      return;
    }

    // Notices advance one stage per cycle; if the first notice comes due when more than 60 s have
    // already passed, the second follows on the next cycle.
    const auto elapsed = c.now() - start;
    if (stage == 0 && elapsed >= kWatchFirstNotice) {
      services_.step(id, "installing", 0, "若已弹出 UAC 或安装向导，请按提示完成；取消安装则该工具保持未安装状态");
      stage = 1;
    } else if (stage < 2 && elapsed >= kWatchSecondNotice) {
      services_.step(id, "installing", 0, "仍在等待安装完成…若你改了安装目录也没关系，客户端会自动找到它");
      stage = 2;
    }
    if (elapsed >= kWatchTimeout) {
      logf("等待安装超时 {}", id);
      // The last word of the watch (also after a setup the user cancelled): a final phase, so the
      // page stops showing the install as running and the user can locate the program or clear it.
      services_.step(id, "error", 0, "等待安装超时；若已装好，请在工具详情里点「定位程序」指定位置");
      services_.toolChanged(id);
      return;
    }
  }
}

// Unlike locateAndRemember, this rejects non-installer tools and, when it searches, returns up to
// kLocateCandidates paths; the first is remembered and reported.
Result<LocateResult> Locator::LocateToolProgram(const std::string& id) {
  auto tool = findTool(id);
  if (!tool) return Error{fmt::format("工具不存在：{}", id)};
  if (!tool->Launch.IsInstaller()) return Error{fmt::format("「{}」不是安装包类型，无需定位", tool->Name)};
  if (auto program = installerProgram(*tool))
    return LocateResult{true, program->path, program->source, {program->path}, "程序位置：" + program->path};
  auto q = installerQuery(*tool);
  // Not finding the program gives a result with OK false and a message rather than an error, so
  // the page can show the text.
  if (!q) {
    LocateResult r;
    r.Message = fmt::format("暂未提供「安装后程序名」，无法自动搜索。请点「手动选择」指定 {} 的程序位置", tool->Name);
    return r;
  }
  q->budget = kSearchBudget;
  // No stop token is passed: this search runs in the caller's thread and is bounded by
  // kSearchBudget.
  const std::vector<appfind::Result> found = finder({}).Candidates(*q, kLocateCandidates);
  if (found.empty()) {
    LocateResult r;
    r.Message = fmt::format("没在本机找到 {}。可能还没安装完成，或装在非常规位置 —— 请点「手动选择」直接指定", q->name);
    return r;
  }
  const appfind::Result& best = found.front();
  (void)rememberInstallerPath(*tool, best.Path, automaticLabel(best.Source));
  logf("自动定位 {} → {}（来源 {}，共 {} 个候选）", id, best.Path, best.Source, found.size());
  services_.toolChanged(id);
  LocateResult r{true, best.Path, best.Source, {}, fmt::format("已定位到 {}（{}）", best.Path, best.Source)};
  for (const auto& f : found) r.Candidates.push_back(f.Path);
  return r;
}

Result<LocateResult> Locator::PickToolProgram(const std::string& id) {
  auto tool = findTool(id);
  if (!tool) return Error{fmt::format("工具不存在：{}", id)};
  // The file dialog needs the shell port; the request fails until the port exists.
  ShellPort* port = services_.shell();
  if (!port) return Error{"应用尚未就绪"};
  OpenFileOptions options;
  options.title = "选择「" + tool->Name + "」的程序文件";
  options.filters = {{"可执行文件 (*.exe)", "*.exe"}};
  auto answer = port->openFileDialog(options);
  if (!answer) return answer.error();
  const std::string chosen(trimSpace(*answer));
  // An empty answer is taken as the user cancelling the dialog, and gives a result with OK false
  // rather than an error.
  if (chosen.empty()) {
    LocateResult r;
    r.Message = "已取消选择";
    return r;
  }
  // The chosen file goes through the same checks as a typed path; a rejection comes back as the
  // message of a result with OK false.
  if (Status set = SetToolProgram(id, chosen); !set) {
    LocateResult r;
    r.Message = set.error().message;
    return r;
  }
  return LocateResult{true, chosen, "手动指定", {chosen}, "已记住程序位置：" + chosen};
}

Status Locator::SetToolProgram(const std::string& id, const std::string& input) {
  auto tool = findTool(id);
  if (!tool) return Error{fmt::format("工具不存在：{}", id)};
  // The checks run in order (non-empty, absolute, existing, program-like), so the message names
  // the first check that fails.
  const std::string path = trimPathInput(input);
  if (path.empty()) return Error{"请先选择一个程序文件"};
  if (!platform::isFullPath(path)) return Error{"请提供完整的绝对路径，例如 C:\\Program Files\\Xxx\\Xxx.exe"};
  if (!fileExists(path)) return Error{fmt::format("文件不存在：{}", path)};
  if (!appfind::looksLikeProgram(path)) return Error{"请选择 .exe 可执行文件"};
  // The user is told the path is remembered, so a store that is missing or refuses the write fails
  // the call instead of passing silently.
  if (Status remembered = rememberInstallerPath(*tool, path, "手动指定"); !remembered) return remembered;
  logf("手动指定 {} 的程序位置：{}", id, path);
  services_.toolChanged(id);
  return {};
}

Status Locator::ClearToolProgram(const std::string& id) {
  auto st = services_.store();
  if (!st) return Error{"状态库未就绪"};
  bool cleared = false;
  // Only the run path is cleared; the install dir, entry path and source stay. cleared records
  // whether a row existed, so a tool with no row returns success without logging or notifying.
  Status written = st->modify(id, [&](store::Installed& row, bool found) {
    if (!found) return false;
    row.RunPath.clear();
    cleared = true;
    return true;
  });
  if (!written) return written.error();
  if (!cleared) return {};
  logf("已清除 {} 的程序位置记录", id);
  services_.toolChanged(id);
  return {};
}

}  // namespace tamsel::app
