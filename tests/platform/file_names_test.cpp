#include "platform/file_names.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;

fs::path utf8(const char8_t* text) { return fs::path(std::u8string(text)); }

TEST(FileNamesTest, LetterCaseCountsWhereTheFileSystemSaysSo) {
#ifdef _WIN32
  constexpr bool caseBlind = true;
#else
  constexpr bool caseBlind = false;
#endif
  struct Case {
    fs::path a, b;
    bool same;
  };
  const Case cases[] = {
      {"data", "data", true},
      {"Data", "data", caseBlind},
      {utf8(u8"ÄRGER"), utf8(u8"ärger"), caseBlind},
      {utf8(u8"数据"), utf8(u8"数据"), true},
      {"data", "data2", false},
      {"data", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.string() + " / " + c.b.string());
    EXPECT_EQ(sameFileName(c.a, c.b), c.same);
    EXPECT_EQ(sameFileName(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace tamsel::platform
