/*
 * Serves the page's tool operations: listing, launching, killing, uninstalling and opening a
 * tool's folder. Each call fetches the catalog, store and launcher from the services anew and
 * copes with any of them being absent. Tools whose launch is an installer are found through the
 * locator and get a row on their first start. Other tools need an installed row. Every operation
 * that starts, stops or removes a tool reports it through toolChanged.
 */
#include "app/tool_runtime.h"

#include <fmt/format.h>

#include "app/folder_guard.h"
#include "app/installs.h"
#include "app/locator.h"
#include "app/operations.h"
#include "app/tool_paths.h"
#include "core/catalog/catalog.h"
#include "core/common/atomic_file.h"
#include "core/common/log.h"
#include "core/launcher/launcher.h"
#include "core/store/store.h"
#include "platform/file_manager.h"

namespace tamsel::app {
namespace fs = std::filesystem;

namespace {
// Unlike fileExists, a folder also counts; errors read as absent.
bool examinable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}
}  // namespace

ToolRuntime::ToolRuntime(Services& services, Locator& locator, const InstallRequests& installs)
    : services_(services), locator_(locator), installs_(installs) {}

void ToolRuntime::bind(Operations& ops) {
  ops.none("GetTools", [this]() -> Result<std::string> { return GetTools(); });
  ops.none("GetToolTable", [this]() -> Result<std::string> { return GetToolTable(); });
  // The argument must be an array whose every element is a string; anything else is rejected
  // before conversion.
  ops.add("GetToolViews", [this](const Json& args) -> Result<std::string> {
    Args a("GetToolViews", args);
    if (Status st = a.expect(1); !st) return st.error();
    const Json& list = a.at(0);
    bool texts = list.is_array();
    for (size_t i = 0; texts && i < list.size(); ++i) texts = list[i].is_string();
    if (!texts) return Error{"参数错误：GetToolViews 的第 1 个参数应为工具 ID 的列表"};
    return GetToolViews(list.get<std::vector<std::string>>());
  });
  ops.none("GetCategories", [this]() -> Result<std::string> { return encoded(GetCategories()); });
  ops.none("GetRunning", [this]() -> Result<std::string> { return encoded(GetRunning()); });
  ops.text("LaunchTool", [this](const std::string& id) { return fromStatus(LaunchTool(id)); });
  ops.text("KillTool", [this](const std::string& id) { return fromStatus(KillTool(id)); });
  ops.text("UninstallTool", [this](const std::string& id) { return fromStatus(UninstallTool(id)); });
  ops.text("OpenToolDir", [this](const std::string& id) { return fromStatus(OpenToolDir(id)); });
}

Json ToolRuntime::GetCategories() {
  auto cat = services_.catalog();
  // Null rather than an empty array when there is no catalog or no category list.
  if (!cat) return nullptr;
  catalog::CategoryList list = cat->Categories();
  if (!list) return nullptr;
  Json out = Json::array();
  for (const auto& c : *list) out.push_back(catalog::toJson(c));
  return out;
}

Json ToolRuntime::GetRunning() {
  Json list = Json::array();
  // Without a launcher the answer is an empty list.
  if (launcher::Manager* ln = services_.launcher()) {
    for (const auto& id : ln->Running()) list.push_back(id);
  }
  return list;
}

Status ToolRuntime::LaunchTool(const std::string& id) {
  auto cat = services_.catalog();
  auto tool = cat ? cat->Get(id) : std::nullopt;
  if (!tool) return Error{fmt::format("工具不存在：{}", id)};
  auto st = services_.store();
  if (!st) return Error{"状态库未就绪"};
  launcher::Manager* ln = services_.launcher();
  if (!ln) return Error{"启动器未就绪"};
  const catalog::Launch& launch = tool->Launch;
  const std::vector<std::string> args = launch.Args.value_or(std::vector<std::string>{});

  // Installer tools: the program the locator finds runs from its own folder with no arguments.
  if (launch.IsInstaller()) {
    auto program = locator_.locateAndRemember(*tool);
    if (!program) return program.error();
    if (launch.SingleInstance && ln->IsRunning(id)) return {};
    const std::string workDir = fs::path(*program).parent_path().string();
    if (auto started = ln->StartEx(id, *program, {}, workDir, launch.RunAsAdmin); !started) return started.error();
    (void)st->modify(id, [&](store::Installed& row, bool found) {
      if (found) return false;
      row.Version = tool->Version;
      row.EntryPath = *program;
      row.RunPath = *program;
      return true;
    });
    (void)st->Touch(id);
    services_.toolChanged(id);
    return {};
  }

  auto row = st->Get(id);
  if (!row) return Error{"尚未安装，请先获取"};
  fs::path program = row->EntryPath;
  // A stored entry path that has gone missing falls back to the install folder joined with the
  // catalog's entry; only when both are missing does the launch fail.
  if (!examinable(program)) {
    program = joinCatalogPath(row->InstallDir, launch.Entry);
    if (!examinable(program)) return Error{"启动文件缺失，请重新安装"};
  }
  const fs::path workDir =
      launch.WorkDir.empty() ? fs::path(row->InstallDir) : joinCatalogPath(row->InstallDir, launch.WorkDir);
  // A single-instance tool that is already running counts as launched: success, with no second
  // process.
  if (launch.SingleInstance && ln->IsRunning(id)) return {};
  if (auto started = ln->StartEx(id, program.string(), args, workDir.string(), launch.RunAsAdmin); !started)
    return started.error();
  (void)st->Touch(id);
  services_.toolChanged(id);
  return {};
}

Status ToolRuntime::KillTool(const std::string& id) {
  launcher::Manager* ln = services_.launcher();
  // With no launcher there is nothing to kill, which is success. toolChanged is called even when
  // the kill fails.
  Status result = ln ? ln->Kill(id) : Status{};
  services_.toolChanged(id);
  return result;
}

Status ToolRuntime::UninstallTool(const std::string& id) {
  if (launcher::Manager* ln = services_.launcher(); ln && ln->IsRunning(id)) return Error{"工具正在运行，请先结束进程"};
  // An install of the same tool would write its row after we delete it; refuse instead.
  if (installs_.isBusy(id)) return Error{"工具正在安装，请等待安装结束"};
  if (auto st = services_.store()) {
    // Seen from the store an uninstall is one step: the folders (the installed version and a kept
    // previous one) first move to names that start-up sweeps away, then the row goes, then their
    // content. A process ended at any point leaves either the whole tool with its row or no row.
    std::vector<std::pair<fs::path, fs::path>> moved;  // {original, outgoing name}
    std::vector<fs::path> inPlace;                     // could not be moved: removed after the row
    if (auto row = st->Get(id); row) {
      const fs::path toolsDir = services_.layout().ToolsDir;
      // Empty names and folders outside the tools folder are skipped: they are neither moved nor
      // deleted.
      for (const std::string* named : {&row->InstallDir, &row->PrevInstallDir}) {
        if (named->empty() || !insideToolsDir(toolsDir, *named)) continue;
        const fs::path original = *named;
        std::error_code ec;
        // A folder that another tool's row also names is kept whole.
        if (namedByOtherRecord(*st, id, original)) {
          logf("卸载 {}：保留目录 {}（另一个工具的记录指向它）", id, original.string());
        } else if (fs::exists(original, ec)) {
          fs::path aside = leftoverName(original);
          fs::rename(original, aside, ec);
          // A folder that cannot be moved (a file held open elsewhere) is removed in place after the row.
          if (ec) {
            inPlace.push_back(original);
          } else {
            moved.emplace_back(original, aside);
          }
        }
      }
    }
    // If the row cannot be deleted, the moved folders are renamed back (errors ignored) so the row
    // again names existing folders; folders in inPlace were not touched yet.
    if (auto deleted = st->Delete(id); !deleted) {
      std::error_code ec;
      for (const auto& [original, aside] : moved) fs::rename(aside, original, ec);
      return deleted.error();
    }
    std::error_code ec;
    // Removal errors are ignored; a renamed folder left behind keeps its ".removing-" name for
    // start-up's sweep.
    for (const auto& [original, aside] : moved) fs::remove_all(aside, ec);
    for (const fs::path& folder : inPlace) fs::remove_all(folder, ec);
  }
  services_.toolChanged(id);
  return {};
}

Status ToolRuntime::OpenToolDir(const std::string& id) {
  std::string folder;
  if (auto st = services_.store()) {
    if (auto row = st->Get(id); row) folder = row->InstallDir;
  }
  auto cat = services_.catalog();
  // For installer tools the locator picks the folder from the program's path and the row's folder.
  if (auto tool = cat ? cat->Get(id) : std::nullopt; tool && tool->Launch.IsInstaller()) {
    const auto program = locator_.installerProgram(*tool);
    folder = locator_.installerOpenDir(program ? program->path : "", folder, tool->Launch);
  }
  // Without a row or a locator answer, the tools folder is opened; the folder is created first,
  // and the result of that is ignored.
  if (folder.empty()) folder = services_.layout().ToolsDir.string();
  (void)makeDirs(folder);
  return platform::openInFileManager(folder);
}

}  // namespace tamsel::app
