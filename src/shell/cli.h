// The command line: `tamsel <command> [ID…|FILE] [--json] [--all] [--no-start]`. It talks to the
// running client over the single-instance channel and starts one without a window when none runs;
// see README "Scripting" and docs/shell.md.
#pragma once

#include <QStringList>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/command_protocol.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::shell {

struct CliOptions {
  bool help = false;
  app::command::Request request;
  std::string file;  // export and import
  bool json = false;
  bool noStart = false;
};

// True when the first argument names a command (or asks for the command line's help); the process
// is then the command line, not the client.
bool isCommandLine(int argc, char** argv);
// Parses the arguments after the program name. The error text is for standard error (exit 2).
Result<CliOptions> parseCommandLine(const QStringList& args);
std::string commandLineHelp(bool english = false);

// The command line's own words (table headers, states, phases, summaries, its own messages) in the
// language the user chose in the client: English for "en", else as written (Chinese). The client's
// messages inside them are passed through as sent.
class Labels {
 public:
  explicit Labels(bool english = false) : english_(english) {}
  // The language setting as the client stored it in config.json (the client's own base folder).
  static Labels fromClientSettings();
  bool english() const { return english_; }
  // `zh` in the chosen language; a text without an English form stays as it is.
  std::string operator()(std::string_view zh) const;
  // The same for a text with {} places, filled with `args`.
  template <class... Args>
  std::string format(std::string_view zh, Args&&... args) const {
    return fmt::format(fmt::runtime((*this)(zh)), std::forward<Args>(args)...);
  }

 private:
  bool english_;
};

// The summary line of an import's result data (counts and the tools the catalog no longer has).
std::string importSummaryLine(const Json& summary, const Labels& label);

// Cells padded to the widest cell of their column, counting wide (CJK) characters as two.
std::string formatTable(const std::vector<std::vector<std::string>>& rows);

// True when the client was started by the command line, without its window.
bool isBackgroundStart(int argc, char** argv);

// Runs the command line; returns the process's exit status.
int runCommandLine(int argc, char** argv);

}  // namespace tamsel::shell
