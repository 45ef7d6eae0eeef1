// The bound call checks and marks the tool busy; a background task fetches, unpacks, finds the start
// file, records the result and removes the previous version.
#include "app/installs.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/folder_guard.h"
#include "app/operations.h"
#include "app/tool_paths.h"
#include "core/archive/archive.h"
#include "core/catalog/catalog.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/downloader/downloader.h"
#include "core/launcher/launcher.h"
#include "core/store/store.h"

namespace tamsel::app {
namespace fs = std::filesystem;

Installs::Installs(Services& services, SetupWatch& setupWatch) : services_(services), setupWatch_(setupWatch) {}

void Installs::bind(Operations& ops) {
  ops.text("InstallTool", [this](const std::string& id) { return fromStatus(InstallTool(id)); });
  ops.text("CancelInstall", [this](const std::string& id) -> Result<std::string> { return encoded(CancelInstall(id)); });
}

bool Installs::isBusy(const std::string& id) const {
  std::lock_guard lock(mu_);
  return busy_.count(id) > 0;
}

Status Installs::beginDataMove() {
  std::lock_guard lock(mu_);
  if (!busy_.empty()) return Error{"有工具正在安装，请等待安装结束后再更改存储位置"};
  moving_ = true;
  return {};
}

void Installs::endDataMove() {
  std::lock_guard lock(mu_);
  moving_ = false;
}

Status Installs::InstallTool(const std::string& id) {
  auto cat = services_.catalog();
  auto tool = cat ? cat->Get(id) : std::nullopt;
  if (!tool) return Error{fmt::format("工具不存在：{}", id)};
  if (trimSpace(tool->Pkg.SHA256).empty())
    return Error{fmt::format("工具「{}」缺少 SHA256 校验值，已拒绝安装（请联系管理员处理）", tool->Name)};
  // The version names the install folder inside the tools folder; a separator in it would place (and
  // later delete) a folder elsewhere. Catalogs come from the network, so this is checked here.
  if (tool->Version.find_first_of("/\\") != std::string::npos || tool->Version.find('\0') != std::string::npos)
    return Error{fmt::format("工具「{}」的版本号非法：{}", tool->Name, quote(tool->Version))};

  fs::path oldDir;
  if (auto st = services_.store()) {
    if (auto row = st->Get(id); row) oldDir = row->InstallDir;
  }

  {
    std::lock_guard lock(mu_);
    if (moving_) return Error{"正在更改存储位置，请稍后再安装"};
    if (!busy_.insert(id).second) return {};
  }
  // Refused once a quit has begun: nothing new starts then.
  const bool started = services_.spawn("安装 " + id, [this, id, t = *tool, oldDir](std::stop_token stop) {
    struct Unbusy {
      Installs* installs;
      std::string id;
      ~Unbusy() {
        std::lock_guard lock(installs->mu_);
        installs->busy_.erase(id);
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

bool Installs::CancelInstall(const std::string& id) {
  auto dl = services_.downloads();
  return dl && dl->Cancel(id);
}

void Installs::installTask(const std::string& id, const catalog::Tool& tool, const fs::path& oldDir,
                      std::stop_token stop) {
  auto fail = [&](std::string_view logFormat, const Error& err) {
    logLine(fmt::format(fmt::runtime(logFormat), id, err.message));
    services_.step(id, "error", 0, err.message);
    services_.emit("tool:changed");
  };
  // Between steps a quit ends the task. Nothing of the previous version has been touched yet, so
  // stopping only has to drop what this task built.
  auto stopped = [&] {
    if (!stop.stop_requested()) return false;
    logf("安装中止 {}：客户端退出", id);
    return true;
  };

  auto dl = services_.downloads();
  if (!dl) return fail("下载失败 {}: {}", Error{"下载器未就绪"});
  if (stopped()) return;
  auto package = dl->Fetch(id, tool.Pkg.URL, tool.Pkg.SHA256);
  if (stopped()) return;
  if (!package) return fail("下载失败 {}: {}", package.error());

  const config::Layout dirs = services_.layout();
  const fs::path target = dirs.ToolsDir / fmt::format("{}-{}", id, tool.Version);
  // The new folder is only kept once a row points at it; the old one only goes after that.
  auto dropNew = [&] {
    if (!oldDir.empty() && cleanPath(oldDir) == cleanPath(target)) return;
    std::error_code ec;
    fs::remove_all(target, ec);
  };

  services_.step(id, "extracting", 0, "正在解压");
  const std::string format = tool.Pkg.Archive.empty() ? "zip" : tool.Pkg.Archive;
  auto extracted = archive::Extract(*package, target, format, tool.Pkg.StripRoot,
                                    [&](int64_t done, int64_t total, std::string_view name) {
                                      const int64_t percent = total > 0 ? done * 100 / total : 0;
                                      services_.step(id, "extracting", percent, name);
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
    services_.step(id, "installing", 0, "正在启动安装程序，请按向导完成安装");
    const fs::path workDir = tool.Launch.WorkDir.empty() ? target : joinCatalogPath(target, tool.Launch.WorkDir);
    const std::vector<std::string> args = tool.Launch.Args.value_or(std::vector<std::string>{});
    if (stopped()) return dropNew();
    logf("运行安装程序 {}: {} [{}]（管理员={}）", id, entry->string(), fmt::join(args, " "), tool.Launch.RunAsAdmin);
    launcher::Manager* ln = services_.launcher();
    if (!ln) return fail("安装程序启动失败 {}: {}", Error{"启动器未就绪"});
    if (auto st = ln->RunDetached(entry->string(), args, workDir.string(), tool.Launch.RunAsAdmin); !st)
      return fail("安装程序启动失败 {}: {}", st.error());
    if (auto st = services_.store()) (void)st->Upsert(record);
    services_.step(id, "installing", 0, "等待安装完成…");
    services_.emit("tool:changed");
    cleanCachedPackage(id, tool);
    setupWatch_.watchInstaller(id, tool.Version);
    return;
  }

  if (stopped()) return dropNew();
  auto st = services_.store();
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
  services_.step(id, "installed", 100, "安装完成");
  services_.emit("tool:changed");
  cleanCachedPackage(id, tool);
}

// The settings view promises that cached packages are cleaned after an install unless the user keeps
// them. Only the cache's own copy is removed, never a local source the catalog points to.
void Installs::cleanCachedPackage(const std::string& id, const catalog::Tool& tool) {
  if (services_.settings().KeepArchive) return;
  auto dl = services_.downloads();
  if (!dl || downloader::IsLocalSource(tool.Pkg.URL)) return;
  std::error_code ec;
  fs::remove(dl->LocalPath(id), ec);
}

// Only a folder of the tools folder that no other record names is ever deleted.
bool Installs::oldInstallDirDeletable(const std::string& id, const fs::path& oldDir, const fs::path& newDir) {
  const config::Layout dirs = services_.layout();
  if (oldDir.empty() || newDir.empty() || dirs.ToolsDir.empty()) return false;
  if (cleanPath(oldDir) == cleanPath(newDir)) return false;
  if (!insideToolsDir(dirs.ToolsDir, oldDir)) return false;
  auto st = services_.store();
  if (!st || namedByOtherRecord(*st, id, oldDir)) {
    logf("保留旧版本目录 {}：另一个工具的记录指向它", oldDir.string());
    return false;
  }
  return true;
}

fs::path Installs::moveOldInstallDirAside(const std::string& id, const fs::path& oldDir, const fs::path& newDir) {
  if (!oldInstallDirDeletable(id, oldDir, newDir)) return {};
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(oldDir, ec))) return {};
  fs::path aside = leftoverName(oldDir);
  fs::rename(oldDir, aside, ec);
  return ec ? fs::path() : aside;
}

void Installs::removeOldInstallDir(const std::string& id, const fs::path& oldDir, const fs::path& newDir) {
  if (!oldInstallDirDeletable(id, oldDir, newDir)) return;
  std::error_code ec;
  fs::remove_all(oldDir, ec);
  if (!ec) logf("已清理旧版本目录：{}", oldDir.string());
}

}  // namespace tamsel::app
