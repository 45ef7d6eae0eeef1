#include <gtest/gtest.h>

#include "core/launcher/launcher.h"

namespace tamsel::launcher {
namespace {

// How a Windows program splits the arguments part of its command line (the C runtime's rules):
// white space outside quotes separates; 2n backslashes before a double quote give n backslashes and
// the quote toggles quoting, 2n+1 give n backslashes and a literal quote; other backslashes are
// literal. Used to prove that what we write is read back as the same arguments.
std::vector<std::string> splitLikeWindows(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string cur;
    bool quoted = false;
    while (i < s.size()) {
      char c = s[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t k = 0;
        while (i < s.size() && s[i] == '\\') ++k, ++i;
        if (i < s.size() && s[i] == '"') {
          cur.append(k / 2, '\\');
          if (k % 2) {
            cur += '"';
            ++i;
          }
        } else {
          cur.append(k, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          cur += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        cur += c;
        ++i;
      }
    }
    out.push_back(cur);
  }
  return out;
}

struct Case {
  std::string in, want;
};

TEST(QuotingTest, QuoteOne) {
  const Case cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {R"(a\b)", R"(a\b)"},
      {R"(trail\)", R"(trail\)"},
      {R"(C:\My Tools\)", R"("C:\My Tools\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {"a\tb", "\"a\tb\""},
      {"工具 名", "\"工具 名\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quoteOne(c.in), c.want);
  }
}

TEST(QuotingTest, QuoteArgs) {
  EXPECT_EQ(quoteArgs({}), "");
  EXPECT_EQ(quoteArgs({""}), R"("")");
  EXPECT_EQ(quoteArgs({"/S", R"(/D=C:\Program Files\x)", ""}), R"(/S "/D=C:\Program Files\x" "")");
}

TEST(QuotingTest, PlainStartItems) {
  const Case cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {R"(a\b)", R"(a\b)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(x")", R"(x\")"},
      {R"(C:\My Tools\)", R"("C:\My Tools\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"a\nb", "a\nb"},
      {"a\vb", "a\vb"},
      {"a\tb", "\"a\tb\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(commandLine(c.in, {}), c.want);
  }
  EXPECT_EQ(commandLine(R"(C:\Program Files\t\t.exe)", {"-a", "", "b c"}), R"("C:\Program Files\t\t.exe" -a "" "b c")");
}

// Whatever the argument, the started program reads back exactly what was given.
TEST(QuotingTest, BothRulesRoundTrip) {
  const std::vector<std::string> args = {
      "",     "plain",  R"(a\b)",      R"(C:\My Tools\)", R"(say "hi")", R"(a\"b)",   R"(a\\"b)", R"(\\)",
      R"(")", R"(" ")", "two  spaces", "tab\there",       R"(end\\)",    R"(x y\\\)", "工具 名"};
  EXPECT_EQ(splitLikeWindows(quoteArgs(args)), args);
  auto plain = splitLikeWindows(commandLine("prog", args));
  ASSERT_FALSE(plain.empty());
  plain.erase(plain.begin());
  EXPECT_EQ(plain, args);
}

}  // namespace
}  // namespace tamsel::launcher
