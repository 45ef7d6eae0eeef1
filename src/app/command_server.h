// The running client's side of the command line: one connection, one request, answered through the
// same bound operations the page calls (so texts and rules are the page's), with the progress of
// the tools it installs forwarded while it waits. The settings view's export and import of the
// installed set are its bound operations too, so both ends write and read the file alike.
//
// Threads: serve() runs on the connection's own thread and blocks until the answer is sent, the
// other side hangs up, or the stream is shut; the bound import blocks its worker likewise until
// every install it started has ended. The server keeps no state between requests.
#pragma once

#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "app/command_protocol.h"
#include "app/event_hub.h"
#include "app/shell_port.h"
#include "core/common/byte_stream.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::app {

struct CommandHost {
  std::function<Result<std::string>(std::string_view operation, const Json& args)> call;
  std::function<bool(const std::string& id)> isBusy;
  EventHub* events = nullptr;
  // The window's dialogs, for the settings view's export and import (null: not ready).
  std::function<ShellPort*()> shell = nullptr;
};

class Operations;

class CommandServer {
 public:
  explicit CommandServer(CommandHost host) : host_(std::move(host)) {}

  // Reads one request from `stream` and answers it; a malformed request gets a refusal.
  void serve(ByteStream& stream);
  // The answer to one decoded request; `send` carries progress frames (false: the reader is gone).
  Json answer(const command::Request& request, const std::function<bool(const Json&)>& send);

  // ExportInstalledTools, ImportInstalledTools.
  void bind(Operations& ops);
  // The settings view's export: a save dialog, then the file the command line's export writes.
  // {"path","count"}, or null when the dialog was cancelled.
  Result<Json> ExportInstalledTools();
  // The settings view's import: an open dialog, then the command line's import of that file.
  // {"path","outcome","message","items","summary"}, or null when the dialog was cancelled. A file
  // that is not an export of this format version is refused before anything is asked.
  Result<Json> ImportInstalledTools();

 private:
  CommandHost host_;
};

}  // namespace tamsel::app
