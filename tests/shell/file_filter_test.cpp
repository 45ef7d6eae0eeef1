/*
 * Checks how qtFilterFor builds a Qt dialog label. The patterns are split on ; with the spaces
 * dropped, then joined by spaces in parentheses after the name, replacing any parenthesised part
 * already there. An empty pattern becomes *, and an empty name leaves only the patterns.
 */
#include <gtest/gtest.h>

#include "shell/qt_shell_port.h"

namespace tamsel::shell {
namespace {

TEST(FileFilterTest, LabelsCarryTheFiltersOwnPatterns) {
  struct Case {
    app::FileFilter filter;
    const char* expected;
  };
  const Case cases[] = {
      {{"可执行文件 (*.exe)", "*.exe"}, "可执行文件 (*.exe)"},
      {{"可执行文件", "*.exe;*.bat"}, "可执行文件 (*.exe *.bat)"},
      {{"程序 (*.exe)", "*.exe; *.com"}, "程序 (*.exe *.com)"},
      {{"所有文件", ""}, "所有文件 (*)"},
      {{"", "*.exe"}, "*.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.displayName + " | " + c.filter.pattern);
    EXPECT_EQ(qtFilterFor(c.filter).toStdString(), c.expected);
  }
}

}  // namespace
}  // namespace tamsel::shell
