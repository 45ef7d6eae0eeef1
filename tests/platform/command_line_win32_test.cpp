// The quoting rules against the system's own reader of command lines.
#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/win32/utf16.h"

namespace tamsel::platform {
namespace {

// Widens the line to UTF-16, lets CommandLineToArgvW split it, and narrows each piece back to
// UTF-8; a failed split gives an empty vector.
std::vector<std::string> splitBySystem(const std::string& commandLine) {
  int argc = 0;
  std::wstring wide = win32::widen(commandLine);
  wchar_t** argv = CommandLineToArgvW(wide.c_str(), &argc);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 0; i < argc; ++i) out.push_back(win32::narrow(argv[i]));
  LocalFree(argv);
  return out;
}

// Arguments chosen where the backslash and quote rules matter: backslashes before a quote or at
// the end, embedded and lone quotes, runs of spaces, tabs, control characters, non-ASCII text, a
// UNC prefix and the empty string.
const std::vector<std::string> kArgs = {
    "",          "plain",     R"(a\b)",     R"(C:\My Tools\)", R"(say "hi")", R"(a\"b)",       R"(a\\"b)", R"(\\)",
    R"(")",      R"(" ")",    "two  spaces", "tab\there",      R"(end\\)",    R"(x y\\\)",     "line\nfeed",
    "vertical\vtab", "工具 名", R"(\\server\share\)", R"("quoted")", R"(trailing "\)"};

TEST(CommandLineWin32Test, RunAsParametersSplitBackUnchanged) {
  // ShellExecuteW hands the parameters to the program after its own name.
  auto got = splitBySystem("prog " + quoteCommandArgs(kArgs));
  // "prog" comes back as the first element and is dropped before comparing.
  ASSERT_FALSE(got.empty());
  got.erase(got.begin());
  EXPECT_EQ(got, kArgs);
}

TEST(CommandLineWin32Test, PlainStartLineSplitsBackUnchanged) {
  // One program path has a space and non-ASCII folder name, so it must be quoted and still come
  // back as the first element.
  for (const std::string program : {R"(C:\Tools\t.exe)", R"(C:\Program Files\工具\t.exe)"}) {
    SCOPED_TRACE(program);
    auto got = splitBySystem(plainCommandLine(program, kArgs));
    // The count is checked first so that an argument split in two or merged is reported before any
    // element comparison.
    ASSERT_EQ(got.size(), kArgs.size() + 1);
    EXPECT_EQ(got[0], program);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), kArgs);
  }
}

TEST(CommandLineWin32Test, EachArgumentAloneSplitsBackUnchanged) {
  for (const auto& arg : kArgs) {
    SCOPED_TRACE(arg);
    // Both quoting helpers must yield exactly one argument for each input on its own.
    EXPECT_EQ(splitBySystem("prog " + quoteCommandArg(arg)), (std::vector<std::string>{"prog", arg}));
    EXPECT_EQ(splitBySystem("prog " + escapeCommandItem(arg)), (std::vector<std::string>{"prog", arg}));
  }
}

}  // namespace
}  // namespace tamsel::platform
