#include <gtest/gtest.h>

#include "core/selfupdate/version.h"

namespace tamsel::selfupdate {
namespace {

TEST(VersionTest, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"v1.2", "1.2.0", 0},
      {"V1.2", "vv1.2", 0},
      {"1.10.0", "1.9.9", 1},
      {"2", "1.99.99", 1},
      {"1.2.0-beta", "1.2.0", -1},
      {"1.2.0", "1.2.0-rc1", 1},
      {"1.2.0-beta.10", "1.2.0-beta.9", -1},
      {"1.2.0-RC1", "1.2.0-beta", -1},
      {"1.2.0+build7", "1.2.0", 0},
      {"1.2.0-rc1+b2", "1.2.0-rc1", 0},
      {"1.2.0-", "1.2.0", 0},
      {"1.x.3", "1.0.3", 0},
      {"", "0", 0},
      {" 1.2 ", "1.2", 0},
      {"1.2.0- rc1 ", "1.2.0-rc1", 0},
      {"1.99999999999999999999", "1.0", 0},  // out of range counts as 0
      {"1.0.1", "1.0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Compare(c.a, c.b), c.want);
    EXPECT_EQ(Compare(c.b, c.a), -c.want);
  }
}

TEST(VersionTest, IsNewer) {
  EXPECT_TRUE(IsNewer("  v1.1.4 ", appVersion));
  EXPECT_FALSE(IsNewer("1.1.3", "1.1.3"));
  EXPECT_FALSE(IsNewer("", "1.0"));
  EXPECT_FALSE(IsNewer("2.0", "  "));
  EXPECT_FALSE(IsNewer("1.0", "2.0"));
}

// The tool list and the automatic update take versions that are written differently but name the
// same release as equal, and only those.
TEST(VersionTest, SameVersionTable) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", true},
      {"1.2", "1.2.0.0", true},
      {" v1.2 ", "1.2.0", true},
      {"01.002", "1.2", true},
      {"1.0", "1", true},
      {"0", "0.0", true},
      {"1.2-beta", "1.2.0-beta", true},
      {"1.2.0+b7", "1.2+b7", true},
      {"1.2.1", "1.2", false},
      {"1.20", "1.2", false},
      {"1.2.0-beta", "1.2.0", false},
      {"1.2.0+b7", "1.2.0+b8", false},  // another build of the same number is another package
      {"2024a", "2024b", false},         // Compare reads both as 0; they are not the same release
      {"2024a", " 2024a", true},
      {"1.x", "1.0", false},
      {"1.99999999999999999999", "1.0", false},
      {"", "0", false},
      {"", " ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(sameVersion(c.a, c.b), c.same);
    EXPECT_EQ(sameVersion(c.b, c.a), c.same);
    // Whatever is the same release never counts as newer.
    if (c.same) {
      EXPECT_EQ(Compare(c.a, c.b), 0);
    }
  }
}

TEST(VersionTest, SplitVersion) {
  auto p = splitVersion(" vV1. 2 .x-beta 1 +meta");
  EXPECT_EQ(p.numbers, (std::vector<int64_t>{1, 2, 0}));
  EXPECT_EQ(p.prerelease, "beta 1");
  EXPECT_EQ(splitVersion("").numbers, (std::vector<int64_t>{0}));
}

}  // namespace
}  // namespace tamsel::selfupdate
