// Windows command-line quoting: how a list of arguments becomes the one text that a started
// program splits back into the same list. Pure functions, used on every system (tested here, used
// for real by the Win32 process layer). Only the standard library, so win32 sources may include it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

// Appends `text` with every double quote escaped as \" and the backslashes right before it doubled;
// returns how many backslashes end the text (they need doubling before a closing quote).
inline size_t appendCommandEscaped(std::string& out, std::string_view text) {
  size_t slashes = 0;
  for (char c : text) {
    if (c == '\\') {
      out += c;
      ++slashes;
    } else if (c == '"') {
      out.append(slashes, '\\');
      out += "\\\"";
      slashes = 0;
    } else {
      out += c;
      slashes = 0;
    }
  }
  return slashes;
}

// One argument in the form the Windows parser splits back unchanged: "" for an empty argument; as is
// when it holds no space, tab, line feed, vertical tab or double quote; otherwise in double quotes,
// with a double quote escaped as \" and the backslashes right before a double quote (or the closing
// one) doubled.
inline std::string quoteCommandArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  const size_t trailing = appendCommandEscaped(out, arg);
  out.append(trailing, '\\');
  out += '"';
  return out;
}

// Every argument quoted, joined by single spaces; no arguments give an empty text.
inline std::string quoteCommandArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += quoteCommandArg(args[i]);
  }
  return out;
}

// One item of the command line of a directly created process. Unlike quoteCommandArg, only space
// and tab cause wrapping, and an item with a backslash but nothing to wrap is still scanned (its
// backslashes are only doubled before a double quote).
inline std::string escapeCommandItem(std::string_view item) {
  if (item.empty()) return "\"\"";
  if (item.find_first_of(" \t\"\\") == std::string_view::npos) return std::string(item);
  const bool wrap = item.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (wrap) out += '"';
  const size_t slashes = appendCommandEscaped(out, item);
  if (wrap) {
    out.append(slashes, '\\');
    out += '"';
  }
  return out;
}

// The command line of a directly created process: the program path and every argument, each
// escaped as above, separated by single spaces.
inline std::string plainCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out = escapeCommandItem(program);
  for (const auto& a : args) {
    out += ' ';
    out += escapeCommandItem(a);
  }
  return out;
}

}  // namespace tamsel::platform
