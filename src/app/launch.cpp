// Starting, stopping, removing an installed tool and opening its folder.
#include <fmt/format.h>

#include "app/app.h"
#include "app/folder_guard.h"
#include "app/paths.h"
#include "core/catalog/catalog.h"
#include "core/common/atomic_file.h"
#include "core/common/log.h"
#include "core/launcher/launcher.h"
#include "core/store/store.h"
#include "platform/file_manager.h"

namespace tamsel::app {
namespace fs = std::filesystem;

namespace {
bool examinable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}
}  // namespace

Status App::LaunchTool(const std::string& id) {
  auto tool = cat_ ? cat_->Get(id) : std::nullopt;
  if (!tool) return Error{fmt::format("工具不存在：{}", id)};
  auto st = store();
  if (!st) return Error{"状态库未就绪"};
  const catalog::Launch& launch = tool->Launch;
  const std::vector<std::string> args = launch.Args.value_or(std::vector<std::string>{});

  if (launch.IsInstaller()) {
    auto program = locateAndRemember(*tool);
    if (!program) return program.error();
    if (launch.SingleInstance && ln_->IsRunning(id)) return {};
    const std::string workDir = fs::path(*program).parent_path().string();
    if (auto started = ln_->StartEx(id, *program, {}, workDir, launch.RunAsAdmin); !started) return started.error();
    (void)st->Modify(id, [&](store::Installed& row, bool found) {
      if (found) return false;
      row.Version = tool->Version;
      row.EntryPath = *program;
      row.RunPath = *program;
      return true;
    });
    (void)st->Touch(id);
    emit("tool:changed");
    return {};
  }

  auto row = st->Get(id);
  if (!row) return Error{"尚未安装，请先获取"};
  fs::path program = row->EntryPath;
  if (!examinable(program)) {
    program = joinCatalogPath(row->InstallDir, launch.Entry);
    if (!examinable(program)) return Error{"启动文件缺失，请重新安装"};
  }
  const fs::path workDir =
      launch.WorkDir.empty() ? fs::path(row->InstallDir) : joinCatalogPath(row->InstallDir, launch.WorkDir);
  if (launch.SingleInstance && ln_->IsRunning(id)) return {};
  if (auto started = ln_->StartEx(id, program.string(), args, workDir.string(), launch.RunAsAdmin); !started)
    return started.error();
  (void)st->Touch(id);
  emit("tool:changed");
  return {};
}

Status App::KillTool(const std::string& id) {
  Status result = ln_ ? ln_->Kill(id) : Status{};
  emit("tool:changed");
  return result;
}

Status App::UninstallTool(const std::string& id) {
  if (ln_ && ln_->IsRunning(id)) return Error{"工具正在运行，请先结束进程"};
  // An install of the same tool would write its row after we delete it; refuse instead.
  if (isBusy(id)) return Error{"工具正在安装，请等待安装结束"};
  if (auto st = store()) {
    // Seen from the store an uninstall is one step: the folder first moves to a name that start-up
    // sweeps away, then the row goes, then the folder's content. A process ended at any point leaves
    // either the whole tool with its row or no row at all.
    fs::path doomed;
    fs::path original;
    if (auto row = st->Get(id); row && !row->InstallDir.empty() && insideToolsDir(layout().ToolsDir, row->InstallDir)) {
      original = row->InstallDir;
      std::error_code ec;
      if (namedByOtherRecord(*st, id, original)) {
        logf("卸载 {}：保留目录 {}（另一个工具的记录指向它）", id, original.string());
      } else if (fs::exists(original, ec)) {
        fs::path aside = leftoverName(original);
        fs::rename(original, aside, ec);
        // A folder that cannot be moved (a file held open elsewhere) is removed in place after the row.
        doomed = ec ? original : aside;
      }
    }
    if (auto deleted = st->Delete(id); !deleted) {
      std::error_code ec;
      if (!doomed.empty() && doomed != original) fs::rename(doomed, original, ec);
      return deleted.error();
    }
    if (!doomed.empty()) {
      std::error_code ec;
      fs::remove_all(doomed, ec);
    }
  }
  emit("tool:changed");
  return {};
}

Status App::OpenToolDir(const std::string& id) {
  std::string folder;
  if (auto st = store()) {
    if (auto row = st->Get(id); row) folder = row->InstallDir;
  }
  if (auto tool = cat_ ? cat_->Get(id) : std::nullopt; tool && tool->Launch.IsInstaller()) {
    const auto program = installerProgram(*tool);
    folder = installerOpenDir(program ? program->path : "", folder, tool->Launch);
  }
  if (folder.empty()) folder = layout().ToolsDir.string();
  (void)makeDirs(folder);
  return platform::openInFileManager(folder);
}

}  // namespace tamsel::app
