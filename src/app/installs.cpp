// The bound call checks and marks the tool busy; a background task fetches, unpacks, finds the start
// file, records the result and keeps or removes the previous version. A roll-back swaps the
// installed and the kept version in the row alone.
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
  ops.text("RollbackTool", [this](const std::string& id) { return fromStatus(RollbackTool(id)); });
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

  {
    std::lock_guard lock(mu_);
    if (moving_) return Error{"正在更改存储位置，请稍后再安装"};
    if (!busy_.insert(id).second) return {};
  }
  // Refused once a quit has begun: nothing new starts then.
  const bool started = services_.spawn("安装 " + id, [this, id, t = *tool](std::stop_token stop) {
    struct Unbusy {
      Installs* installs;
      std::string id;
      ~Unbusy() { installs->release(id); }
    } unbusy{this, id};
    installTask(id, t, stop);
  });
  if (!started) release(id);
  return {};
}

Status Installs::claim(const std::string& id) {
  std::lock_guard lock(mu_);
  if (moving_) return Error{"正在更改存储位置，请稍后再试"};
  if (!busy_.insert(id).second) return Error{"工具正在安装，请等待安装结束"};
  return {};
}

void Installs::release(const std::string& id) {
  std::lock_guard lock(mu_);
  busy_.erase(id);
}

bool Installs::CancelInstall(const std::string& id) {
  auto dl = services_.downloads();
  return dl && dl->Cancel(id);
}

void Installs::installTask(const std::string& id, const catalog::Tool& tool, std::stop_token stop) {
  auto fail = [&](std::string_view logFormat, const Error& err) {
    logLine(fmt::format(fmt::runtime(logFormat), id, err.message));
    services_.step(id, "error", 0, err.message);
    services_.toolChanged(id);
  };
  // Between steps a quit ends the task. Nothing of the previous version has been touched yet, so
  // stopping only has to drop what this task built.
  auto stopped = [&] {
    if (!stop.stop_requested()) return false;
    logf("安装中止 {}：客户端退出", id);
    return true;
  };

  // The row as this install finds it. Read with the busy mark held: no roll-back, uninstall or
  // data-folder move of the tool changes it until the task ends.
  store::Installed before;
  if (auto st = services_.store()) {
    if (auto row = st->Get(id); row) before = std::move(*row);
  }
  const fs::path oldDir = before.InstallDir;
  const fs::path oldPrev = before.PrevInstallDir;

  auto dl = services_.downloads();
  if (!dl) return fail("下载失败 {}: {}", Error{"下载器未就绪"});
  if (stopped()) return;
  auto package = dl->Fetch(id, tool.Pkg.URL, tool.Pkg.SHA256, tool.Pkg.Size);
  if (stopped()) return;
  if (!package) return fail("下载失败 {}: {}", package.error());

  const config::Layout dirs = services_.layout();
  const fs::path target = dirs.ToolsDir / fmt::format("{}-{}", id, tool.Version);
  // The new folder is only kept once a row points at it; the old ones only go after that. A target
  // that the row already names (a reinstall, or an update back to the kept version) stays.
  auto dropNew = [&] {
    for (const fs::path& named : {oldDir, oldPrev})
      if (!named.empty() && cleanPath(named) == cleanPath(target)) return;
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
  // The hold is the user's choice about the tool, not about one version of it; it is taken from the
  // row at the moment of the write so that a switch flipped meanwhile is not lost.
  auto write = [&](store::Store& st) {
    return st.modify(id, [&](store::Installed& row, bool found) {
      const bool hold = found && row.Hold;
      row = record;
      row.Hold = hold;
      return true;
    });
  };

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
    // A setup's folders are never removed by an install; a kept version stays recorded, so that an
    // uninstall still finds it.
    record.PrevVersion = before.PrevVersion;
    record.PrevInstallDir = before.PrevInstallDir;
    record.PrevEntryPath = before.PrevEntryPath;
    record.PrevSizeBytes = before.PrevSizeBytes;
    record.PrevInstalledAt = before.PrevInstalledAt;
    if (auto st = services_.store()) (void)write(*st);
    services_.step(id, "installing", 0, "等待安装完成…");
    services_.toolChanged(id);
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

  // Which version stays behind: the one this install replaces, when the setting keeps one and it
  // is a folder of ours that is there; otherwise the one kept before, unless the setting is off or
  // that is the version being installed.
  const bool keep = services_.settings().KeepPrevious;
  std::error_code ec;
  auto keepFrom = [&](const std::string& version, const std::string& folder, const std::string& start, int64_t size,
                      const std::string& installedAt) {
    record.PrevVersion = version;
    record.PrevInstallDir = folder;
    record.PrevEntryPath = start;
    record.PrevSizeBytes = size;
    record.PrevInstalledAt = installedAt;
  };
  const bool reinstall = !oldDir.empty() && cleanPath(oldDir) == cleanPath(target);
  const bool prevIsTarget = !oldPrev.empty() && cleanPath(oldPrev) == cleanPath(target);
  std::vector<fs::path> outgoing;  // folders no row names once the record is written
  if (keep && !reinstall && !oldDir.empty() && insideToolsDir(dirs.ToolsDir, oldDir) &&
      fs::is_directory(fs::symlink_status(oldDir, ec))) {
    keepFrom(before.Version, before.InstallDir, before.EntryPath, before.SizeBytes, before.InstalledAt);
    // One generation: the version kept before this one goes.
    if (cleanPath(oldPrev) != cleanPath(oldDir)) outgoing.push_back(oldPrev);
  } else {
    if (keep && !prevIsTarget) {
      keepFrom(before.PrevVersion, before.PrevInstallDir, before.PrevEntryPath, before.PrevSizeBytes,
               before.PrevInstalledAt);
    } else {
      outgoing.push_back(oldPrev);
    }
    if (!reinstall) outgoing.push_back(oldDir);
  }
  const bool keptNow = !record.PrevInstallDir.empty() && cleanPath(record.PrevInstallDir) == cleanPath(oldDir);

  // Outgoing folders move to an outgoing name before the row changes, so that no instant shows a
  // half-deleted folder: a process ended before the row write finds them put back at the next start
  // (the row still names them), one ended after finds them swept away with the other leftovers.
  std::vector<std::pair<fs::path, fs::path>> aside;  // {original, outgoing name}
  std::vector<fs::path> inPlace;                     // could not be moved: removed after the row
  for (const fs::path& folder : outgoing) {
    if (!oldInstallDirDeletable(id, folder, target)) continue;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    const fs::path moved = leftoverName(folder);
    fs::rename(folder, moved, ec);
    if (ec) {
      inPlace.push_back(folder);
    } else {
      aside.emplace_back(folder, moved);
    }
  }
  if (auto written = write(*st); !written) {
    // Without its row the new folder is unreachable and the old ones still belong to the tool.
    for (const auto& [original, moved] : aside) fs::rename(moved, original, ec);
    dropNew();
    return fail("安装失败 {}: {}", written.error());
  }
  // The row now names the new folder; the outgoing ones are unreferenced, so their removal goes
  // ahead even when a quit has begun.
  for (const auto& [original, moved] : aside) {
    fs::remove_all(moved, ec);
    if (!ec) logf("已清理旧版本目录：{}", original.string());
  }
  for (const fs::path& folder : inPlace) {
    fs::remove_all(folder, ec);
    if (!ec) logf("已清理旧版本目录：{}", folder.string());
  }
  if (keptNow) logf("已保留旧版本 {} v{}：{}", id, record.PrevVersion, record.PrevInstallDir);
  logf("安装完成 {} v{}", id, tool.Version);
  services_.step(id, "installed", 100, "安装完成");
  services_.toolChanged(id);
  cleanCachedPackage(id, tool);
}

Status Installs::RollbackTool(const std::string& id) {
  auto cat = services_.catalog();
  auto tool = cat ? cat->Get(id) : std::nullopt;
  if (!tool) return Error{fmt::format("工具不存在：{}", id)};
  // A setup program put the tool on the system; an older unpacked setup cannot take it back.
  if (tool->Launch.IsInstaller()) return Error{"安装包类型的工具不能回退，请重新运行旧版本的安装程序"};
  auto st = services_.store();
  if (!st) return Error{"状态库未就绪"};
  if (launcher::Manager* ln = services_.launcher(); ln && ln->IsRunning(id)) return Error{"工具正在运行，请先结束进程"};
  // The busy mark keeps installs, uninstalls and a data-folder move away until the swap is written.
  if (auto claimed = claim(id); !claimed) return claimed;
  struct Release {
    Installs* installs;
    const std::string& id;
    ~Release() { installs->release(id); }
  } releaseAtEnd{this, id};

  auto row = st->Get(id);
  if (!row) return Error{"尚未安装，请先获取"};
  if (row->PrevInstallDir.empty()) return Error{"没有可回退的旧版本"};
  std::error_code ec;
  const bool folderThere = fs::is_directory(fs::status(row->PrevInstallDir, ec));
  const bool startThere =
      fileExists(row->PrevEntryPath) || fileExists(joinCatalogPath(row->PrevInstallDir, tool->Launch.Entry));
  if (!folderThere || !startThere) {
    // Nothing is left to go back to; the record of it would only offer the same failure again.
    (void)st->modify(id, [&](store::Installed& r, bool found) {
      if (!found || r.PrevInstallDir != row->PrevInstallDir) return false;
      r.PrevVersion.clear();
      r.PrevInstallDir.clear();
      r.PrevEntryPath.clear();
      r.PrevSizeBytes = 0;
      r.PrevInstalledAt.clear();
      return true;
    });
    logf("回退 {} 失败：旧版本目录不完整：{}", id, row->PrevInstallDir);
    services_.toolChanged(id);
    return Error{fmt::format("旧版本 v{} 的文件已不存在，无法回退", row->PrevVersion)};
  }

  // One row write swaps the two versions; both folders stay where they are, so there is nothing on
  // disk to undo if the process ends at any point.
  store::Installed swapped = *row;
  std::swap(swapped.Version, swapped.PrevVersion);
  std::swap(swapped.InstallDir, swapped.PrevInstallDir);
  std::swap(swapped.EntryPath, swapped.PrevEntryPath);
  std::swap(swapped.SizeBytes, swapped.PrevSizeBytes);
  std::swap(swapped.InstalledAt, swapped.PrevInstalledAt);
  // Otherwise the next automatic pass would install the version just left.
  swapped.Hold = true;
  bool changed = false;
  Status written = st->modify(id, [&](store::Installed& r, bool found) {
    if (!found || r.InstallDir != row->InstallDir || r.PrevInstallDir != row->PrevInstallDir) return false;
    swapped.UseCount = r.UseCount;
    swapped.LastUsedAt = r.LastUsedAt;
    r = swapped;
    changed = true;
    return true;
  });
  if (!written) return written;
  if (!changed) return Error{"工具记录已变化，请重试"};
  logf("已回退 {} 到 v{}（v{} 保留为旧版本，已暂停自动更新）", id, swapped.Version, swapped.PrevVersion);
  services_.step(id, "installed", 100, fmt::format("已回退到 v{}", swapped.Version));
  services_.toolChanged(id);
  return {};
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

}  // namespace tamsel::app
