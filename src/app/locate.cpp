// Where an installer tool's program is: the remembered path, the catalog's configured path, and the
// watch that follows a setup program until the program appears. Searching the disk for a program
// arrives with the program finder; until then only the first two rules find anything.
#include <fmt/format.h>

#include "app/app.h"
#include "app/paths.h"
#include "core/catalog/catalog.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "core/store/store.h"

namespace tamsel::app {
namespace fs = std::filesystem;

std::optional<ProgramPath> App::installerProgram(const catalog::Tool& tool) {
  if (auto st = store()) {
    if (auto row = st->Get(tool.ID); row) {
      std::string stored(trimSpace(row->RunPath));
      if (!stored.empty() && fileExists(stored)) {
        std::string source(trimSpace(row->RunPathSource));
        return ProgramPath{stored, source.empty() ? "上次定位" : source};
      }
    }
  }
  std::string configured = expandPath(tool.Launch.RunPath);
  if (!configured.empty() && fs::path(configured).is_absolute() && fileExists(configured))
    return ProgramPath{configured, "清单路径"};
  return std::nullopt;
}

std::string App::installerOpenDir(const std::string& program, const std::string& installDir,
                                  const catalog::Launch& launch) {
  if (std::string configured = expandPath(launch.OpenDirPath); !configured.empty()) return configured;
  if (!program.empty()) return fs::path(program).parent_path().string();
  return installDir;
}

Result<std::string> App::locateAndRemember(const catalog::Tool& tool) {
  if (auto program = installerProgram(tool)) return program->path;
  const std::string name = tool.Launch.LocateName();
  if (!name.empty())
    return Error{fmt::format(
        "没找到安装后的 {}。可能还没安装完成，或装在非常规位置 —— 请在工具详情里点「定位程序」手动指定", name)};
  return Error{
      fmt::format("「{}」是安装包类型，但暂未提供安装后程序信息，无法自动找到程序，请联系管理员补充", tool.Name)};
}

void App::watchInstaller(const std::string& id, const std::string& version) {
  auto tool = cat_ ? cat_->Get(id) : std::nullopt;
  if (!tool) return;
  if (tool->Launch.LocateName().empty()) {
    logf("安装包 {} 未配置「安装后程序名/启动路径」，无法自动确认安装结果", id);
    emitProgress(id, "installing", 0, 0, 0, 0, 0,
                 "安装程序已启动；暂未提供「安装后程序名」，装完后请点「定位程序」指定一下（只需一次）");
    return;
  }
  tasks_.spawn("安装监视 " + id, [this, id, version](std::stop_token stop) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    int stage = 0;
    while (steady_clock::now() - start < seconds(1200)) {
      if (!sleepFor(stop, seconds(2))) return;
      auto current = cat_->Get(id);
      if (!current) return;
      if (installerProgram(*current)) {
        if (auto st = store()) {
          (void)st->Modify(id, [&](store::Installed& row, bool found) {
            row.Version = version;
            return found;
          });
        }
        logf("安装包完成 {}", id);
        emitProgress(id, "installed", 100, 0, 0, 0, 0, "安装完成");
        emit("tool:changed");
        autoUpdatePass("安装完成后");
        return;
      }
      const auto elapsed = steady_clock::now() - start;
      if (stage == 0 && elapsed >= seconds(15)) {
        emitProgress(id, "installing", 0, 0, 0, 0, 0, "若已弹出 UAC 或安装向导，请按提示完成；取消安装则该工具保持未安装状态");
        stage = 1;
      } else if (stage < 2 && elapsed >= seconds(60)) {
        emitProgress(id, "installing", 0, 0, 0, 0, 0, "仍在等待安装完成…若你改了安装目录也没关系，客户端会自动找到它");
        stage = 2;
      }
    }
    logf("等待安装超时 {}", id);
    emitProgress(id, "installing", 0, 0, 0, 0, 0, "等待安装超时；若已装好，请在工具详情里点「定位程序」指定位置");
    emit("tool:changed");
  });
}

}  // namespace tamsel::app
