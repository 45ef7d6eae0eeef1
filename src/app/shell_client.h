// What the desktop shell needs from the application object: the three lifecycle hooks and the one
// entry point through which every bound operation is called.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/shell_port.h"
#include "core/common/byte_stream.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::app {

class ShellClient {
 public:
  virtual ~ShellClient() = default;

  // Start-up hook: called once on the shell's thread before the page loads.
  virtual void startup(ShellPort& port) = 0;
  // Before-close hook: true keeps the window open.
  virtual bool OnBeforeClose() = 0;
  // Shut-down hook: called once as the shell stops.
  virtual void Shutdown() = 0;

  // Calls a bound operation with positional arguments (a JSON array). The result is the operation's
  // JSON result (null for none) encoded as compact JSON text, ready for the page; the error's text is
  // the page's rejection reason. Unknown names and wrong arguments are errors too. Called on worker
  // threads, possibly many at once.
  virtual Result<std::string> call(std::string_view operation, const Json& args) = 0;
  // Every bound operation's name.
  virtual std::vector<std::string> operations() const = 0;
  // Answers one command-line connection (one request, its progress, one result). Called on the
  // connection's own thread; returns when the answer is sent or the stream is shut.
  virtual void serveCommand(ByteStream& stream) = 0;
};

}  // namespace tamsel::app
