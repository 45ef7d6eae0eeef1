// The command line's requests to the running client and the client's answers, as frames over the
// single-instance channel: a 4-byte big-endian length, then that many bytes of compact JSON. The
// first byte of a frame is always 0 (frames stay under 16 MiB), which tells a command connection
// from the one-line activation request on the same socket.
//
// Request  {"v":1,"command":"install","ids":["a"],"all":false,"document":{...}}
// Progress {"v":1,"kind":"progress","event":{…the "tool:progress" payload…}}
// Result   {"v":1,"kind":"result","outcome":"ok|not-found|refused|failed","message":"…",
//           "items":[{"id":"a","outcome":"…","message":"…"}],"data":…}
// Exactly one result ends every answer; progress frames may come before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/byte_stream.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::app::command {

inline constexpr int kProtocolVersion = 1;
inline constexpr uint32_t kMaxFrame = (16u << 20) - 1;
// A request must arrive whole this soon after the connection opens.
inline constexpr int kRequestTimeoutMs = 5000;

// What scripts see as the exit status; the order is the order of severity.
enum class Outcome { Ok, NotFound, Refused, Failed };
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 3;
inline constexpr int kExitRefused = 4;

int exitCode(Outcome o);
std::string_view outcomeName(Outcome o);
// Unknown names are Failed: an answer the command line cannot read is no success.
Outcome outcomeFromName(std::string_view name);
Outcome worse(Outcome a, Outcome b);

// The commands a request may name.
const std::vector<std::string_view>& commandNames();

struct Request {
  std::string command;
  std::vector<std::string> ids;
  bool all = false;
  Json document;  // import: the export file's content

  Json toJson() const;
};

// A frame around the compact JSON text of `value`.
std::string encodeFrame(const Json& value);
// One frame's body. Errors: end of stream or time-out, a length of 0 or past the limit.
Result<std::string> readFrameBody(ByteStream& in, int timeoutMs);
// A frame body as a request: JSON object, known version, known command, arguments of the right shape.
Result<Request> decodeRequest(std::string_view body);

Json progressFrame(const Json& event);
Json resultFrame(Outcome outcome, std::string_view message, const Json& items, const Json& data);

// The export file: {"format":"tamsel-installed","version":1,"tools":[{"id","version","hold"?,"program"?}]}.
inline constexpr int kInstalledSetVersion = 1;
inline constexpr const char* kInstalledSetFormat = "tamsel-installed";

struct InstalledEntry {
  std::string id;
  std::string version;
  std::optional<bool> hold;
  std::string program;
};

// From the tool list the page shows (GetTools): every installed tool.
Json exportInstalledSet(const Json& toolList);
// Errors: not this format, another format version, entries without an id.
Result<std::vector<InstalledEntry>> decodeInstalledSet(const Json& document);
// The export file's text, as the command line and the settings view write it.
std::string installedSetText(const Json& document);
// An export file as JSON, not yet checked for its format. Errors: unreadable, not JSON.
Result<Json> readInstalledSetFile(const std::string& path);

// What an import did, in the result's data: {"installed":n,"skipped":n,"held":n,"failed":n,
// "missing":["id",…]} — installed counts recorded program paths too, missing lists the tools the
// catalog no longer has.
struct ImportSummary {
  int installed = 0;
  int skipped = 0;
  int held = 0;
  int failed = 0;
  std::vector<std::string> missing;

  Json toJson() const;
};

}  // namespace tamsel::app::command
