/*
 * Checks the catalog validation rules against tables of inputs. The version and id matchers are
 * each compared with their regular expression on every row. Validate is run on tools and releases
 * that start from known-good defaults and get one edit per row. Expected messages are compared
 * whole through errorText, which turns success into "<ok>" so both outcomes are one string
 * comparison. The tests also fix the order of checks: tools in list order before the release, and
 * within a tool or release the first failing rule is reported.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "core/catalog/model.h"
#include "core/catalog/validate.h"

namespace tamsel::catalog {
namespace {

// The matchers stand in for these regular expressions; every table row is checked against both.
bool regexMatches(std::string_view pattern, const std::string& text) {
  // The regex is built from the pattern on every call, and regex_match needs the whole text to
  // match, so a row like " 1.2" fails on its leading space.
  std::regex re{std::string(pattern)};
  return std::regex_match(text, re);
}

TEST(PatternTest, Versions) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"1.2.0", true},      {"v1.2", true},     {"10", true},          {"1.0.0-beta.1", true},
      {"1.2-rc-1", true},   {"0", true},        {"1.2.3.4.5", true},   {"1--", true},
      {"V1.2", false},      {"1.", false},      {"1.2b", false},       {"1.2.0+build", false},
      {"1.2-", false},      {"v", false},       {"", false},           {".1", false},
      {"1..2", false},      {"1.2-beta_1", false}, {"vv1", false},     {" 1.2", false},
      {"1.2\n", false},     {"-beta", false},   {"1.-2", false},       {"１.2", false},
  };
  // Each row is checked against both the matcher and the regex, so the two cannot drift apart; for
  // example "1.2.3.4.5" must be accepted by both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matchesVersionPattern(c.text), c.ok);
    EXPECT_EQ(regexMatches(kVersionPattern, c.text), c.ok);
  }
}

TEST(PatternTest, VersionMatcherHandlesVeryLongTexts) {
  // A backtracking regex engine recurses per character and overflows on texts like these.
  std::string longVersion = "1";
  // 300000 repetitions of ".1" after "1" give a text of 600001 characters, which is why only the
  // matcher runs here and not regexMatches.
  for (int i = 0; i < 300000; ++i) longVersion += ".1";
  EXPECT_TRUE(matchesVersionPattern(longVersion));
  // A trailing hyphen with no prerelease word is rejected, as the "1.2-" row shows, so the matcher
  // must scan the whole long text and still fail at its end.
  longVersion += "-";
  EXPECT_FALSE(matchesVersionPattern(longVersion));
}

TEST(PatternTest, Ids) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"png-viewer", true},
      {"a", true},
      {"my_tool.v2", true},
      {"9lives", true},
      {std::string(64, 'a'), true},
      {"-abc", false},
      {"Abc", false},
      {"tool name", false},
      {std::string(65, 'a'), false},
      {"png-viewer ", false},
      {"", false},
      {"_x", false},
      {".x", false},
      {"a/b", false},
      {"工具", false},
  };
  // The 64- and 65-character rows fix the id length limit at exactly 64.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matchesIDPattern(c.text), c.ok);
    EXPECT_EQ(regexMatches(kIDPattern, c.text), c.ok);
  }
}

// Only ID, Name, Pkg.URL and Launch.Entry are filled; the "valid" row of ToolRules shows these
// four are enough to pass.
Tool validTool(std::string id) {
  Tool t;
  t.ID = std::move(id);
  t.Name = "Tool";
  t.Pkg.URL = "https://dl.example/t.zip";
  t.Launch.Entry = "bin/t.exe";
  return t;
}

// Sixty-four 'a' characters make a digest of the required length made only of hex digits.
Release validRelease() {
  Release r;
  r.Version = "1.2.0";
  r.URL = "https://dl.example/client.exe";
  r.SHA256 = std::string(64, 'a');
  return r;
}

// The release is stored only when one is given, so withTools(tools) alone gives a snapshot without
// a release.
Snapshot withTools(std::vector<Tool> tools, std::optional<Release> release = std::nullopt) {
  Snapshot s;
  s.Tools = std::make_shared<const std::vector<Tool>>(std::move(tools));
  if (release) s.Release = std::make_shared<const Release>(*release);
  return s;
}

// On failure the message is returned unchanged, so expected strings include any quoting and
// escapes the validator adds.
std::string errorText(const Status& st) { return st.ok() ? std::string("<ok>") : st.error().message; }

TEST(CatalogValidationTest, ToolRules) {
  struct Case {
    const char* what;
    std::function<void(Tool&)> edit;
    std::string want;
  };
  const Case cases[] = {
      {"valid", [](Tool&) {}, "<ok>"},
      {"upper-case id", [](Tool& t) { t.ID = "Abc"; }, "工具 id 非法（仅允许小写字母数字与 -_.）：\"Abc\""},
      {"id with trailing space is not trimmed", [](Tool& t) { t.ID = "abc "; },
       "工具 id 非法（仅允许小写字母数字与 -_.）：\"abc \""},
      {"id with control character is quoted with escapes", [](Tool& t) { t.ID = "a\tb"; },
       "工具 id 非法（仅允许小写字母数字与 -_.）：\"a\\tb\""},
      {"blank name", [](Tool& t) { t.Name = " \u3000"; }, "工具 x 缺少名称"},
      {"blank url", [](Tool& t) { t.Pkg.URL = "\t"; }, "工具 x 缺少下载地址"},
      {"blank entry", [](Tool& t) { t.Launch.Entry = ""; }, "工具 x 缺少启动入口"},
      {"entry climbing out", [](Tool& t) { t.Launch.Entry = "bin/../x.exe"; }, "工具 x 启动入口禁止包含 .."},
      {"entry with two dots anywhere", [](Tool& t) { t.Launch.Entry = "x..exe"; }, "工具 x 启动入口禁止包含 .."},
      {"entry with one dot", [](Tool& t) { t.Launch.Entry = "./x.exe"; }, "<ok>"},
      {"archive formats beyond zip and tar.gz", [](Tool& t) { t.Pkg.Archive = "tar.zst"; }, "<ok>"},
      {"first failing rule wins", [](Tool& t) { t.Name = ""; t.Pkg.URL = ""; }, "工具 x 缺少名称"},
      {"categories, tags and checksums are not examined",
       [](Tool& t) {
         t.Category = "nope";
         t.Pkg.SHA256 = "zz";
         t.Pkg.Size = -5;
       },
       "<ok>"},
  };
  // Every row starts from a fresh valid tool with id "x", which is why the expected messages name
  // tool x.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tool t = validTool("x");
    c.edit(t);
    // The brace list builds a one-element vector, so every tool rule is reached through the
    // snapshot's Validate.
    EXPECT_EQ(errorText(withTools({t}).Validate()), c.want);
  }
}

TEST(CatalogValidationTest, DuplicateIdsAndOrder) {
  EXPECT_EQ(errorText(withTools({validTool("png-viewer"), validTool("png-viewer")}).Validate()),
            "工具 id 重复：png-viewer");
  // Tools are checked in order: the first tool's fault is reported before a later duplicate.
  Tool nameless = validTool("a");
  nameless.Name = "";
  // Tool a fails on its empty name before the duplicate pair of b is reached.
  EXPECT_EQ(errorText(withTools({nameless, validTool("b"), validTool("b")}).Validate()), "工具 a 缺少名称");
  // Tools are checked before the release.
  Release bad = validRelease();
  bad.Version = "";
  // The release's empty version would fail too, but the duplicate tool id is reported first.
  EXPECT_EQ(errorText(withTools({validTool("a"), validTool("a")}, bad).Validate()), "工具 id 重复：a");
  // A default snapshot has no tools and no release, and that passes.
  EXPECT_EQ(errorText(Snapshot{}.Validate()), "<ok>") << "no tools and no release";
}

TEST(CatalogValidationTest, ReleaseRules) {
  struct Case {
    const char* what;
    std::function<void(Release&)> edit;
    std::string want;
  };
  // sha63 and shaG are captured by reference in the rows below; they live in the same scope as the
  // loop, so they outlive every call.
  std::string sha63(63, 'a');
  std::string shaG = std::string(63, 'a') + "g";
  // The "digest length counts bytes" row appends é, two bytes in UTF-8, to 63 characters, so the
  // reported length is 65, not 64.
  const Case cases[] = {
      {"valid", [](Release&) {}, "<ok>"},
      {"valid with upper-case digest, spaces, min version and prerelease",
       [](Release& r) {
         // Version, digest and URL pass with surrounding spaces, so they are trimmed before
         // checking; the quoted messages below show the trimmed text.
         r.Version = " v1.2.0-beta.1 ";
         r.SHA256 = " " + std::string(64, 'F') + " ";
         r.MinVersion = "1.0";
         r.URL = " http://dl.example/c.exe";
       },
       "<ok>"},
      {"blank version", [](Release& r) { r.Version = "  "; },
       "客户端发布信息缺少版本号（若暂不发布，请把 Release 整段删掉）"},
      {"malformed version is quoted trimmed", [](Release& r) { r.Version = " V1.2 "; },
       "客户端版本号格式非法：\"V1.2\"（示例 1.2.0）"},
      {"blank url", [](Release& r) { r.URL = ""; }, "客户端发布信息缺少安装包下载地址"},
      {"upper-case scheme", [](Release& r) { r.URL = " HTTPS://dl.example/c.exe "; },
       "安装包下载地址必须是 http(s) 直链：\"HTTPS://dl.example/c.exe\""},
      {"other scheme", [](Release& r) { r.URL = "ftp://dl.example/c.exe"; },
       "安装包下载地址必须是 http(s) 直链：\"ftp://dl.example/c.exe\""},
      {"blank digest", [](Release& r) { r.SHA256 = " "; },
       "客户端发布信息缺少安装包 SHA256（自动替换自身必须能校验完整性）"},
      {"63-digit digest", [&](Release& r) { r.SHA256 = sha63; }, "安装包 SHA256 应为 64 位十六进制，实际 63 位"},
      {"digest length counts bytes", [](Release& r) { r.SHA256 = std::string(63, 'a') + "é"; },
       "安装包 SHA256 应为 64 位十六进制，实际 65 位"},
      {"non-hex digit", [&](Release& r) { r.SHA256 = shaG; }, "安装包 SHA256 含非十六进制字符"},
      {"malformed min version", [](Release& r) { r.MinVersion = " 1.2b "; }, "最低可用版本号格式非法：\"1.2b\""},
      {"negative size", [](Release& r) { r.Size = -1; }, "安装包大小不能为负"},
      {"first failing rule wins",
       [](Release& r) {
         r.URL = "ftp://x";
         r.Size = -1;
       },
       "安装包下载地址必须是 http(s) 直链：\"ftp://x\""},
      {"channel, notes, force and date are not examined",
       [](Release& r) {
         r.Channel = "??";
         r.Notes = "<b>";
         r.Force = true;
         r.PublishedAt = "yesterday";
       },
       "<ok>"},
  };
  // Each row starts from a fresh valid release so only its own edit matters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Release r = validRelease();
    c.edit(r);
    EXPECT_EQ(errorText(r.Validate()), c.want);
    // Through an empty-tool snapshot the release message must come out unchanged, with no prefix
    // added by the catalog.
    EXPECT_EQ(errorText(withTools({}, r).Validate()), c.want) << "through the catalog";
  }
}

}  // namespace
}  // namespace tamsel::catalog
