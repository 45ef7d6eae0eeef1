// The settings view's export and import of the installed set: the command server's bound
// operations, kept apart from the channel's side so that the Windows test build, which has no
// atomic file writes, can take the server alone.
#include <fmt/format.h>

#include "app/command_server.h"
#include "app/operations.h"
#include "core/common/atomic_file.h"
#include "core/common/log.h"
#include "core/common/text.h"

namespace tamsel::app {

namespace {

using command::Outcome;

// One filter list serves both the save and the open dialog, so export and import offer the same
// file kind.
const std::vector<FileFilter> kInstalledSetFilters = {{"已安装工具列表 (*.json)", "*.json"}};
// Passed to answer as its second argument; it returns true for every value, so it never turns
// anything away.
const std::function<bool(const Json&)> kNoReader = [](const Json&) { return true; };

}  // namespace

void CommandServer::bind(Operations& ops) {
  // Failures pass through unchanged; only a success is encoded to text for the channel.
  auto encode = [](const Result<Json>& r) -> Result<std::string> {
    if (!r) return r.error();
    return encoded(*r);
  };
  ops.none("ExportInstalledTools", [this, encode] { return encode(ExportInstalledTools()); });
  ops.none("ImportInstalledTools", [this, encode] { return encode(ImportInstalledTools()); });
}

Result<Json> CommandServer::ExportInstalledTools() {
  ShellPort* port = host_.shell ? host_.shell() : nullptr;
  if (!port) return Error{"应用尚未就绪"};
  auto chosen = port->saveFileDialog(SaveFileOptions{"导出已安装工具", kInstalledSetFilters, "tamsel-tools.json"});
  if (!chosen) return chosen.error();
  const std::string path(trimSpace(*chosen));
  // A blank or empty choice returns null instead of an error, and nothing is exported or written.
  if (path.empty()) return Json(nullptr);
  const Json result = answer(command::Request{"export", {}, false, nullptr}, kNoReader);
  // Any outcome other than Ok becomes an error carrying the command's own message.
  if (command::outcomeFromName(result.value("outcome", "")) != Outcome::Ok) {
    return Error{result.value("message", "")};
  }
  const Json& document = result["data"];
  if (Status written = writeFileAtomic(path, command::installedSetText(document)); !written) {
    return written.error();
  }
  // The count is the length of the document's "tools" array, the same value returned below.
  logf("已导出 {} 个已安装工具：{}", document["tools"].size(), path);
  return Json{{"path", path}, {"count", document["tools"].size()}};
}

Result<Json> CommandServer::ImportInstalledTools() {
  ShellPort* port = host_.shell ? host_.shell() : nullptr;
  if (!port) return Error{"应用尚未就绪"};
  auto chosen = port->openFileDialog(OpenFileOptions{"导入已安装工具", kInstalledSetFilters, ""});
  if (!chosen) return chosen.error();
  const std::string path(trimSpace(*chosen));
  if (path.empty()) return Json(nullptr);
  // The file is read and decoded before answer runs, so a file that cannot be read or decoded
  // fails here and no import is attempted.
  auto document = command::readInstalledSetFile(path);
  if (!document) return document.error();
  // The decoded entries only serve as this check; the request below carries the raw document.
  if (auto entries = command::decodeInstalledSet(*document); !entries) return entries.error();
  logf("导入已安装工具：{}", path);
  command::Request request{"import", {}, false, std::move(*document)};
  const Json result = answer(request, kNoReader);
  // Without items nothing was tried: the tool list itself could not be read.
  if (command::outcomeFromName(result.value("outcome", "")) != Outcome::Ok && result["items"].empty()) {
    return Error{result.value("message", "")};
  }
  // A non-Ok outcome that still has items is returned as a result, not an error, so the per-item
  // outcomes reach the caller.
  return Json{{"path", path},
              {"outcome", result["outcome"]},
              {"message", result["message"]},
              {"items", result["items"]},
              {"summary", result["data"]}};
}

}  // namespace tamsel::app
