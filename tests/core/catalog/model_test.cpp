/*
 * Table tests for the catalog model's derived values. They cover how a launch's kind, locate name
 * and match keyword are worked out, how a path's last segment and a size text are read, and how a
 * category ID is made from a name. They also cover when a release is usable and which channel it
 * names, and how Timestamp parses and writes back RFC 3339 text. Each table fixes the exact output
 * for edge inputs such as blank, padded, mixed-separator or out-of-range values.
 */
#include <gtest/gtest.h>

#include "core/catalog/model.h"

namespace tamsel::catalog {
namespace {

// Only the exact lower-case word installer selects the installer kind. Any other text, whether a
// different case, padded, empty or unknown, resolves to app, and IsInstaller agrees with that
// result.
TEST(LaunchRulesTest, ResolvedKindTakesOnlyTheExactWord) {
  struct Case {
    const char* kind;
    const char* want;
  };
  const Case cases[] = {
      {"installer", "installer"}, {"Installer", "app"}, {" installer", "app"}, {"installer ", "app"},
      {"app", "app"},             {"", "app"},          {"portable", "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Launch l;
    l.Kind = c.kind;
    EXPECT_EQ(l.ResolvedKind(), c.want);
    EXPECT_EQ(l.IsInstaller(), std::string(c.want) == "installer");
  }
}

TEST(LaunchRulesTest, LocateNamePrefersRunNameThenRunPath) {
  struct Case {
    const char* runName;
    const char* runPath;
    const char* want;
  };
  const Case cases[] = {
      {R"(C:\Apps\Foo\foo.exe\)", "", "foo.exe"},
      {"..", R"(D:\x\bar.exe)", "bar.exe"},
      {"", "", ""},
      {"baz.exe", R"(D:\x\bar.exe)", "baz.exe"},
      {"  ", "%LOCALAPPDATA%/Tool/tool.exe", "tool.exe"},
      {".", "", ""},
      {R"(\\\)", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.runName) + " | " + c.runPath);
    Launch l;
    l.RunName = c.runName;
    l.RunPath = c.runPath;
    EXPECT_EQ(l.LocateName(), c.want);
  }
}

// The keyword is MatchName trimmed, or the given name trimmed when MatchName is blank. The tab
// case shows that whitespace other than spaces also counts as blank.
TEST(LaunchRulesTest, MatchKeywordTrimsAndFallsBack) {
  Launch l;
  EXPECT_EQ(l.MatchKeyword("  PNG 看图器 "), "PNG 看图器");
  l.MatchName = "\t";
  EXPECT_EQ(l.MatchKeyword("Name"), "Name");
  l.MatchName = " pngview ";
  EXPECT_EQ(l.MatchKeyword("Name"), "pngview");
}

TEST(PathSegmentTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"  ", ""},
      {"foo.exe", "foo.exe"},
      {"  a/b/c.exe  ", "c.exe"},
      {R"(a\b\c.exe)", "c.exe"},
      {R"(a/b\c.exe//\\)", "c.exe"},
      {"a/ spaced.exe ", "spaced.exe"},
      {"a/..", ""},
      {"a/./", ""},
      {"a/...", "..."},
      {"\u3000dir/名字.exe\u3000", "名字.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lastPathSegment(c.in), c.want);
  }
}

// Only upper-case KB, MB and GB count as units, in powers of 1024, and the product is truncated
// toward zero: 12.4MB is 12.4 × 1048576 = 13002342.4, so 13002342. Text without a recognised unit
// keeps only its leading number, so 12.4mb and 12.4 both give 12. Results past int64 clamp to
// INT64_MAX, and an infinite number gives 0.
TEST(ParseSizeTest, Table) {
  struct Case {
    const char* in;
    int64_t want;
  };
  const Case cases[] = {
      {"12.4MB", 13002342},
      {"1.5 KB", 1536},
      {"12.4mb", 12},
      {"", 0},
      {"abc", 0},
      {"MB", 0},
      {"2GB", 2147483648},
      {"  3.1MB  ", 3250585},
      {"100", 100},
      {"7.9", 7},
      {"-1KB", -1024},
      {"+2KB", 2048},
      {".5KB", 512},
      {"1e3", 1000},
      {"1e", 1},
      {"4 bytes", 4},
      {"1e400GB", 0},
      {"9e18GB", INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseSize(c.in), c.want);
  }
}

// The ID keeps lower-cased ASCII letters, digits and hyphens and drops everything else, so
// My-Tools_2! becomes my-tools2. When nothing is left the ID is cat plus the number, so 图片处理 with
// 6 gives cat6.
TEST(GenCatIDTest, Table) {
  struct Case {
    const char* name;
    int64_t n;
    const char* want;
  };
  const Case cases[] = {
      {"Dev Tools", 6, "devtools"},
      {"图片处理", 6, "cat6"},
      {"", 1, "cat1"},
      {"My-Tools_2!", 3, "my-tools2"},
      {"网络 Net 工具", 7, "net"},
      {"ÄÖ", 12, "cat12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(genCatID(c.name, c.n), c.want);
  }
}

// A null release reads as the stable channel and is never usable. A channel is trimmed and
// lower-cased, with blank meaning stable. Here a release turns usable only once SHA256 is not
// blank, and stops being usable when URL is blank; a single space or tab counts as blank. The free
// functions and the member forms agree.
TEST(ReleaseRulesTest, ChannelAndUsable) {
  EXPECT_EQ(NormalizedChannel(nullptr), "stable");
  EXPECT_FALSE(Usable(nullptr));

  Release r;
  EXPECT_EQ(NormalizedChannel(&r), "stable");
  r.Channel = "  ";
  EXPECT_EQ(r.NormalizedChannel(), "stable");
  r.Channel = " Beta ";
  EXPECT_EQ(r.NormalizedChannel(), "beta");

  r.Version = "1.2.0";
  r.URL = "https://x.example/a.exe";
  r.SHA256 = " ";
  EXPECT_FALSE(Usable(&r));
  r.SHA256 = "abc";
  EXPECT_TRUE(Usable(&r));
  r.URL = "\t";
  EXPECT_FALSE(r.Usable());
}

TEST(ToolRulesTest, AbsentVisibleMeansShown) {
  Tool t;
  EXPECT_TRUE(t.IsVisible());
  t.Visible = false;
  EXPECT_FALSE(t.IsVisible());
  t.Visible = true;
  EXPECT_TRUE(t.IsVisible());
}

// text() gives back the original form, keeping the offset and the fraction digits exactly as
// written, from one digit up to nine.
TEST(TimestampTest, TextIsWrittenBackAsRead) {
  const char* texts[] = {
      "2024-05-01T10:20:30+08:00",
      "2024-05-01T10:20:30Z",
      "2024-05-01T10:20:30-05:30",
      "2024-05-01T10:20:30.5+08:00",
      "2024-05-01T10:20:30.123456789Z",
      "1969-12-31T23:59:59.25Z",
      "2024-02-29T23:59:59-23:59",
      "0001-01-01T00:00:00Z",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto ts = Timestamp::parse(text);
    ASSERT_TRUE(ts.has_value());
    EXPECT_EQ(ts->text(), text);
  }
}

// A default Timestamp is the zero time and writes as 0001-01-01T00:00:00Z, and parsing that text
// gives zero again. The refused texts are instants outside the range, date-only or space-separated
// forms, empty or non-digit text, impossible dates such as 29 February 2023 or 31 April, and
// offsets of 24 hours or 60 minutes.
TEST(TimestampTest, ZeroAndOutOfRangeAndMalformed) {
  EXPECT_TRUE(Timestamp{}.isZero());
  EXPECT_EQ(Timestamp{}.text(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Timestamp::parse("0001-01-01T00:00:00Z")->isZero());
  // Valid RFC 3339 texts whose instants do not fit are refused rather than overflowed.
  for (const char* text : {"0001-01-01T08:00:00+08:00", "9999-12-31T23:59:59Z", "1500-01-01T00:00:00Z", "2024-05-01",
                           "2024-05-01 10:20:30Z", "", "20x4-05-01T10:20:30Z", "2023-02-29T00:00:00Z",
                           "2024-04-31T00:00:00Z", "2024-05-01T10:20:30+24:00", "2024-05-01T10:20:30+08:60"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Timestamp::parse(text).has_value());
  }
}

// now() drops the fraction, so its text has no decimal point and parses back to an equal value.
TEST(TimestampTest, NowHasWholeSecondsAndSurvivesItsOwnText) {
  Timestamp now = Timestamp::now();
  ASSERT_FALSE(now.isZero());
  std::string text = now.text();
  EXPECT_EQ(text.find('.'), std::string::npos) << text;
  auto back = Timestamp::parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, now);
}

}  // namespace
}  // namespace tamsel::catalog
