// The command line: `tamsel <command> [ID…|FILE] [--json] [--all] [--no-start]`. It talks to the
// running client over the single-instance channel and starts one without a window when none runs;
// see README "Scripting" and docs/shell.md.
#pragma once

#include <QStringList>

#include <string>
#include <vector>

#include "app/command_protocol.h"
#include "core/common/error.h"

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
std::string commandLineHelp();

// Cells padded to the widest cell of their column, counting wide (CJK) characters as two.
std::string formatTable(const std::vector<std::vector<std::string>>& rows);

// True when the client was started by the command line, without its window.
bool isBackgroundStart(int argc, char** argv);

// Runs the command line; returns the process's exit status.
int runCommandLine(int argc, char** argv);

}  // namespace tamsel::shell
