// Runs the real catalog-tool command, so that its output and exit status are held to the texts the
// functions return.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tamsel::tools {

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the command with its output captured in files of `dir`.
inline ToolRun runTool(const test::TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = quoted(TAMSEL_CATALOG_TOOL);
  for (const auto& a : args) cmd += " " + quoted(a);
  const std::filesystem::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  cmd += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
  int status = std::system(cmd.c_str());
  return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::readWholeFile(out), test::readWholeFile(err)};
}

}  // namespace tamsel::tools
