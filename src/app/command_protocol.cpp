/*
 * Turns requests, progress events and results into length-prefixed JSON frames and back, and
 * writes and reads the export document of installed tools. A request goes out as encodeFrame of
 * Request::toJson. On the other side, readFrameBody and decodeRequest reject bad lengths,
 * versions, commands and argument shapes before any work starts. Outcome values map to exit codes
 * and wire names, and worse combines them so the most severe outcome of several items wins.
 * exportInstalledSet and decodeInstalledSet are the two ends of the export file; installedSetText
 * and readInstalledSetFile handle its text.
 */
#include "app/command_protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tamsel::app::command {
namespace {

// Caps the ids array in decodeRequest; a request with more entries is refused before any id is
// copied.
constexpr size_t kMaxIds = 10000;

// Commands whose request must carry at least one id; update is left out because all can stand in
// for ids.
bool needsIds(std::string_view c) { return c == "install" || c == "uninstall" || c == "launch"; }

}  // namespace

// Failed falls through to the final return, so any value not matched by a case also maps to the
// failure exit code.
int exitCode(Outcome o) {
  switch (o) {
    case Outcome::Ok: return kExitOk;
    case Outcome::NotFound: return kExitNotFound;
    case Outcome::Refused: return kExitRefused;
    case Outcome::Failed: break;
  }
  return kExitFailed;
}

std::string_view outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Ok: return "ok";
    case Outcome::NotFound: return "not-found";
    case Outcome::Refused: return "refused";
    case Outcome::Failed: break;
  }
  return "failed";
}

// Reads back the names outcomeName writes; exact, case-sensitive comparison.
Outcome outcomeFromName(std::string_view name) {
  if (name == "ok") return Outcome::Ok;
  if (name == "not-found") return Outcome::NotFound;
  if (name == "refused") return Outcome::Refused;
  return Outcome::Failed;
}

// Relies on the enum order Ok, NotFound, Refused, Failed rising in severity: worse(NotFound,
// Refused) gives Refused, and on a tie a is returned.
Outcome worse(Outcome a, Outcome b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

// Built once on the first call; decodeRequest looks commands up here, so a command must be listed
// to pass decoding.
const std::vector<std::string_view>& commandNames() {
  static const std::vector<std::string_view> names = {"list",   "install", "update", "uninstall", "launch",
                                                      "sync",   "status",  "export", "import"};
  return names;
}

// ids and all are always written, even when empty or false; document only when non-null, so
// requests other than import leave it out.
Json Request::toJson() const {
  Json j = Json::object();
  j["v"] = kProtocolVersion;
  j["command"] = command;
  j["ids"] = ids;
  j["all"] = all;
  if (!document.is_null()) j["document"] = document;
  return j;
}

// Prefixes the body with its byte length, most significant byte first: a 300-byte body gets the
// header bytes 00 00 01 2C.
std::string encodeFrame(const Json& value) {
  const std::string body = dumpJsonCompact(value);
  const auto n = static_cast<uint32_t>(body.size());
  std::string out;
  out.reserve(4 + body.size());
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out += body;
  return out;
}

// Reads the 4-byte header, then exactly the announced number of bytes; a short or timed-out read
// at either step gives the same disconnected error.
Result<std::string> readFrameBody(ByteStream& in, int timeoutMs) {
  unsigned char head[4];
  if (!in.readExact(reinterpret_cast<char*>(head), 4, timeoutMs)) return Error{"连接已断开"};
  const uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  // Rejecting 0 and anything past kMaxFrame keeps a bogus header from allocating a huge buffer;
  // with kMaxFrame under 16 MiB the first header byte of a valid frame is 0.
  if (n == 0 || n > kMaxFrame) return Error{fmt::format("命令格式错误：长度 {} 不在 1 到 {} 之间", n, kMaxFrame)};
  std::string body(n, '\0');
  if (!in.readExact(body.data(), n, timeoutMs)) return Error{"连接已断开"};
  return body;
}

// Checks run in a fixed order, and the first failure is returned: parse, object, integer v equal
// to kProtocolVersion, known command, shapes of ids and all, then per-command rules.
Result<Request> decodeRequest(std::string_view body) {
  auto parsed = parseJson(body);
  if (!parsed) return wrapError("命令格式错误", parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Error{"命令格式错误：应为 JSON 对象"};
  auto v = j.find("v");
  if (v == j.end() || !v->is_number_integer()) return Error{"命令格式错误：缺少协议版本 v"};
  if (v->get<int64_t>() != kProtocolVersion) {
    return Error{fmt::format("命令协议版本不受支持：{}（此客户端为 {}），请使用与客户端同一版本的命令行",
                             dumpJsonCompact(*v), kProtocolVersion)};
  }
  Request r;
  auto c = j.find("command");
  if (c == j.end() || !c->is_string()) return Error{"命令格式错误：缺少 command"};
  r.command = c->get<std::string>();
  const auto& names = commandNames();
  if (std::find(names.begin(), names.end(), r.command) == names.end()) return Error{"未知命令：" + r.command};
  // A missing or null ids leaves the list empty; every present entry must be a non-empty string,
  // and one bad entry refuses the whole request.
  if (auto ids = j.find("ids"); ids != j.end() && !ids->is_null()) {
    if (!ids->is_array()) return Error{"命令格式错误：ids 应为文本数组"};
    if (ids->size() > kMaxIds) return Error{fmt::format("命令格式错误：一次最多 {} 个工具", kMaxIds)};
    for (const auto& id : *ids) {
      if (!id.is_string() || id.get_ref<const std::string&>().empty()) return Error{"命令格式错误：ids 应为非空文本"};
      r.ids.push_back(id.get<std::string>());
    }
  }
  if (auto all = j.find("all"); all != j.end() && !all->is_null()) {
    if (!all->is_boolean()) return Error{"命令格式错误：all 应为 true 或 false"};
    r.all = all->get<bool>();
  }
  // document is kept whatever its JSON type; only import later requires it to be an object.
  if (auto doc = j.find("document"); doc != j.end()) r.document = *doc;

  // Per-command rules: launch needs exactly one id, and update needs either all or ids but not
  // both, so update with all true and ids ["a"] is refused.
  if (needsIds(r.command) && r.ids.empty()) return Error{"请指定工具 ID"};
  if (r.command == "launch" && r.ids.size() != 1) return Error{"launch 一次只能启动一个工具"};
  if (r.command == "update" && r.all && !r.ids.empty()) return Error{"--all 与工具 ID 不能同时使用"};
  if (r.command == "update" && !r.all && r.ids.empty()) return Error{"请指定工具 ID，或用 --all 更新全部"};
  if (r.command == "import" && !r.document.is_object()) return Error{"命令格式错误：import 需要导出文件的内容"};
  return r;
}

Json progressFrame(const Json& event) {
  return Json{{"v", kProtocolVersion}, {"kind", "progress"}, {"event", event}};
}

Json resultFrame(Outcome outcome, std::string_view message, const Json& items, const Json& data) {
  Json j = Json::object();
  j["v"] = kProtocolVersion;
  j["kind"] = "result";
  j["outcome"] = outcomeName(outcome);
  j["message"] = message;
  // A non-array items, such as the null passed by callers with no items, becomes an empty array so
  // readers can always iterate it.
  j["items"] = items.is_array() ? items : Json::array();
  j["data"] = data;
  return j;
}

// Only object entries with Installed true are exported. The version is InstalledVersion, or the
// catalog Version when that is empty; program is written only when non-empty.
Json exportInstalledSet(const Json& toolList) {
  Json tools = Json::array();
  if (toolList.is_array()) {
    for (const auto& t : toolList) {
      if (!t.is_object() || !t.value("Installed", false)) continue;
      Json e = Json::object();
      e["id"] = t.value("ID", "");
      std::string version = t.value("InstalledVersion", "");
      e["version"] = version.empty() ? t.value("Version", "") : version;
      // Only a hold is written: a file without one leaves the importing client's choice alone.
      if (auto h = t.find("Held"); h != t.end() && h->is_boolean() && h->get<bool>()) e["hold"] = true;
      if (std::string program = t.value("ProgramPath", ""); !program.empty()) e["program"] = program;
      tools.push_back(std::move(e));
    }
  }
  return Json{{"format", kInstalledSetFormat}, {"version", kInstalledSetVersion}, {"tools", std::move(tools)}};
}

Result<std::vector<InstalledEntry>> decodeInstalledSet(const Json& document) {
  // A missing format reads as null and fails the comparison, as does any non-object document.
  if (!document.is_object() || document.value("format", Json()) != kInstalledSetFormat) {
    return Error{"不是已安装工具的导出文件"};
  }
  const Json version = document.value("version", Json());
  if (!version.is_number_integer() || version.get<int64_t>() != kInstalledSetVersion) {
    return Error{fmt::format("导出文件的格式版本不受支持：{}（此客户端支持 {}）", dumpJsonCompact(version),
                             kInstalledSetVersion)};
  }
  const Json tools = document.value("tools", Json());
  if (!tools.is_array()) return Error{"导出文件缺少工具列表 tools"};
  std::vector<InstalledEntry> out;
  // Entries are checked in order, and the first one without a non-empty string id refuses the
  // whole file, counted from 1. A version, hold or program of the wrong type is just left at its
  // default, with hold staying unset.
  for (size_t i = 0; i < tools.size(); ++i) {
    const Json& t = tools[i];
    if (!t.is_object() || !t.contains("id") || !t["id"].is_string() || t["id"].get_ref<const std::string&>().empty()) {
      return Error{fmt::format("导出文件第 {} 项缺少工具 ID", i + 1)};
    }
    InstalledEntry e;
    e.id = t["id"].get<std::string>();
    if (auto v = t.find("version"); v != t.end() && v->is_string()) e.version = v->get<std::string>();
    if (auto h = t.find("hold"); h != t.end() && h->is_boolean()) e.hold = h->get<bool>();
    if (auto p = t.find("program"); p != t.end() && p->is_string()) e.program = p->get<std::string>();
    out.push_back(std::move(e));
  }
  return out;
}

// Uses dumpJson rather than the compact form frames use, and adds a final newline.
std::string installedSetText(const Json& document) { return dumpJson(document) + "\n"; }

// The path is read as UTF-8 text through u8path; the format is not checked here but by
// decodeInstalledSet.
Result<Json> readInstalledSetFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return Error{"无法读取文件：" + path};
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = parseJson(ss.str());
  if (!parsed) return wrapError("导入文件不是有效的 JSON", parsed.error());
  return std::move(*parsed);
}

Json ImportSummary::toJson() const {
  return Json{{"installed", installed}, {"skipped", skipped}, {"held", held}, {"failed", failed}, {"missing", missing}};
}

}  // namespace tamsel::app::command
