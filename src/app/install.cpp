// Installing a tool from the catalog: the bound call checks and marks the tool busy; a background
// task fetches, unpacks, finds the start file, records the result and removes the previous version.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/folder_guard.h"
#include "app/paths.h"
#include "core/archive/archive.h"
#include "core/catalog/catalog.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/downloader/downloader.h"
#include "core/launcher/launcher.h"
#include "core/store/store.h"

namespace tamsel::app {
namespace fs = std::filesystem;

Status App::InstallTool(const std::string& id) {
  auto tool = cat_ ? cat_->Get(id) : std::nullopt;
  if (!tool) return Error{fmt::format("工具不存在：{}", id)};
  if (trimSpace(tool->Pkg.SHA256).empty())
    return Error{fmt::format("工具「{}」缺少 SHA256 校验值，已拒绝安装（请联系管理员处理）", tool->Name)};
  // The version names the install folder inside the tools folder; a separator in it would place (and
  // later delete) a folder elsewhere. Catalogs come from the network, so this is checked here.
  if (tool->Version.find_first_of("/\\") != std::string::npos || tool->Version.find('\0') != std::string::npos)
    return Error{fmt::format("工具「{}」的版本号非法：{}", tool->Name, quote(tool->Version))};

  fs::path oldDir;
  if (auto st = store()) {
    if (auto row = st->Get(id); row) oldDir = row->InstallDir;
  }

  // A quit has begun: nothing new starts (the task group refuses it once the shut-down joined it).
  if (quitting_) return {};
  {
    std::lock_guard lock(mu_);
    if (moving_) return Error{"正在更改存储位置，请稍后再安装"};
    if (!busy_.insert(id).second) return {};
  }
  const bool started = tasks_.spawn("安装 " + id, [this, id, t = *tool, oldDir](std::stop_token stop) {
    struct Unbusy {
      App* app;
      std::string id;
      ~Unbusy() {
        std::lock_guard lock(app->mu_);
        app->busy_.erase(id);
      }
    } unbusy{this, id};
    installTask(id, t, oldDir, stop);
  });
  if (!started) {
    std::lock_guard lock(mu_);
    busy_.erase(id);
  }
  return {};
}

bool App::CancelInstall(const std::string& id) {
  auto dl = downloads();
  return dl && dl->Cancel(id);
}

void App::installTask(const std::string& id, const catalog::Tool& tool, const fs::path& oldDir,
                      std::stop_token stop) {
  auto fail = [&](std::string_view logFormat, const Error& err) {
    logLine(fmt::format(fmt::runtime(logFormat), id, err.message));
    emitProgress(id, "error", 0, 0, 0, 0, 0, err.message);
    emit("tool:changed");
  };
  // Between steps a quit ends the task. Nothing of the previous version has been touched yet, so
  // stopping only has to drop what this task built.
  auto stopped = [&] {
    if (!stop.stop_requested()) return false;
    logf("安装中止 {}：客户端退出", id);
    return true;
  };

  auto dl = downloads();
  if (!dl) return fail("下载失败 {}: {}", Error{"下载器未就绪"});
  if (stopped()) return;
  auto package = dl->Fetch(id, tool.Pkg.URL, tool.Pkg.SHA256, tool.Pkg.Size);
  if (stopped()) return;
  if (!package) return fail("下载失败 {}: {}", package.error());

  const config::Layout dirs = layout();
  const fs::path target = dirs.ToolsDir / fmt::format("{}-{}", id, tool.Version);
  // The new folder is only kept once a row points at it; the old one only goes after that.
  auto dropNew = [&] {
    if (!oldDir.empty() && cleanPath(oldDir) == cleanPath(target)) return;
    std::error_code ec;
    fs::remove_all(target, ec);
  };

  emitProgress(id, "extracting", 0, 0, 0, 0, 0, "正在解压");
  const std::string format = tool.Pkg.Archive.empty() ? "zip" : tool.Pkg.Archive;
  auto extracted = archive::Extract(*package, target, format, tool.Pkg.StripRoot,
                                    [&](int64_t done, int64_t total, std::string_view name) {
                                      const int64_t percent = total > 0 ? done * 100 / total : 0;
                                      emitProgress(id, "extracting", percent, 0, 0, 0, 0, name);
                                    });
  if (!extracted) return fail("解压失败 {}: {}", extracted.error());
  if (stopped()) return dropNew();

  auto entry = resolveEntry(target, tool.Launch.Entry);
  if (!entry) return fail("入口缺失 {}: {}", entry.error());

  store::Installed record;
  record.ToolID = id;
  record.Version = tool.Version;
  record.InstallDir = target.string();
  record.EntryPath = entry->string();
  record.SizeBytes = downloader::DirSize(target);

  if (tool.Launch.IsInstaller()) {
    emitProgress(id, "installing", 0, 0, 0, 0, 0, "正在启动安装程序，请按向导完成安装");
    const fs::path workDir = tool.Launch.WorkDir.empty() ? target : joinCatalogPath(target, tool.Launch.WorkDir);
    const std::vector<std::string> args = tool.Launch.Args.value_or(std::vector<std::string>{});
    if (stopped()) return dropNew();
    logf("运行安装程序 {}: {} [{}]（管理员={}）", id, entry->string(), fmt::join(args, " "), tool.Launch.RunAsAdmin);
    if (auto st = ln_->RunDetached(entry->string(), args, workDir.string(), tool.Launch.RunAsAdmin); !st)
      return fail("安装程序启动失败 {}: {}", st.error());
    if (auto st = store()) (void)st->Upsert(record);
    emitProgress(id, "installing", 0, 0, 0, 0, 0, "等待安装完成…");
    emit("tool:changed");
    cleanCachedPackage(id, tool);
    watchInstaller(id, tool.Version);
    return;
  }

  if (stopped()) return dropNew();
  auto st = store();
  if (!st) {
    dropNew();
    return fail("安装失败 {}: {}", Error{"状态库未就绪"});
  }
  // The previous version moves to an outgoing name before the row changes, so that no instant shows
  // a half-deleted folder: a process ended before the row write finds it put back at the next
  // start (the row still names it), one ended after finds it swept away with the other leftovers.
  const fs::path oldAside = moveOldInstallDirAside(id, oldDir, target);
  if (auto written = st->Upsert(record); !written) {
    // Without its row the new folder is unreachable and the old one is still the installed version.
    if (!oldAside.empty()) {
      std::error_code ec;
      fs::rename(oldAside, oldDir, ec);
    }
    dropNew();
    return fail("安装失败 {}: {}", written.error());
  }
  // The row now names the new folder; the old one is unreferenced, so its removal goes ahead even
  // when a quit has begun. A folder that could not be moved aside is removed in place.
  if (oldAside.empty()) {
    removeOldInstallDir(id, oldDir, target);
  } else {
    std::error_code ec;
    fs::remove_all(oldAside, ec);
    if (!ec) logf("已清理旧版本目录：{}", oldDir.string());
  }
  logf("安装完成 {} v{}", id, tool.Version);
  emitProgress(id, "installed", 100, 0, 0, 0, 0, "安装完成");
  emit("tool:changed");
  cleanCachedPackage(id, tool);
}

// The settings view promises that cached packages are cleaned after an install unless the user keeps
// them. Only the cache's own copy is removed, never a local source the catalog points to.
void App::cleanCachedPackage(const std::string& id, const catalog::Tool& tool) {
  if (configCopy().KeepArchive) return;
  auto dl = downloads();
  if (!dl || downloader::IsLocalSource(tool.Pkg.URL)) return;
  std::error_code ec;
  fs::remove(dl->LocalPath(id), ec);
}

// Only a folder of the tools folder that no other record names is ever deleted.
bool App::oldInstallDirDeletable(const std::string& id, const fs::path& oldDir, const fs::path& newDir) {
  const config::Layout dirs = layout();
  if (oldDir.empty() || newDir.empty() || dirs.ToolsDir.empty()) return false;
  if (cleanPath(oldDir) == cleanPath(newDir)) return false;
  if (!insideToolsDir(dirs.ToolsDir, oldDir)) return false;
  auto st = store();
  if (!st || namedByOtherRecord(*st, id, oldDir)) {
    logf("保留旧版本目录 {}：另一个工具的记录指向它", oldDir.string());
    return false;
  }
  return true;
}

fs::path App::moveOldInstallDirAside(const std::string& id, const fs::path& oldDir, const fs::path& newDir) {
  if (!oldInstallDirDeletable(id, oldDir, newDir)) return {};
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(oldDir, ec))) return {};
  fs::path aside = leftoverName(oldDir);
  fs::rename(oldDir, aside, ec);
  return ec ? fs::path() : aside;
}

void App::removeOldInstallDir(const std::string& id, const fs::path& oldDir, const fs::path& newDir) {
  if (!oldInstallDirDeletable(id, oldDir, newDir)) return;
  std::error_code ec;
  fs::remove_all(oldDir, ec);
  if (!ec) logf("已清理旧版本目录：{}", oldDir.string());
}

}  // namespace tamsel::app
