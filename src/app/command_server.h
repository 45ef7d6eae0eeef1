// The running client's side of the command line: one connection, one request, answered through the
// same bound operations the page calls (so texts and rules are the page's), with the progress of
// the tools it installs forwarded while it waits.
//
// Threads: serve() runs on the connection's own thread and blocks until the answer is sent, the
// other side hangs up, or the stream is shut.
#pragma once

#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "app/command_protocol.h"
#include "app/event_hub.h"
#include "core/common/byte_stream.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::app {

struct CommandHost {
  std::function<Result<std::string>(std::string_view operation, const Json& args)> call;
  std::function<bool(const std::string& id)> isBusy;
  EventHub* events = nullptr;
};

class CommandServer {
 public:
  explicit CommandServer(CommandHost host) : host_(std::move(host)) {}

  // Reads one request from `stream` and answers it; a malformed request gets a refusal.
  void serve(ByteStream& stream);
  // The answer to one decoded request; `send` carries progress frames (false: the reader is gone).
  Json answer(const command::Request& request, const std::function<bool(const Json&)>& send);

 private:
  CommandHost host_;
};

}  // namespace tamsel::app
