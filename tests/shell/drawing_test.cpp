/*
 * Checks that software drawing is chosen only when none of the three drawing variables is set.
 * Passing null means a variable is unset. A variable set to an empty string still counts as a
 * choice and turns software drawing off.
 */
#include "shell/drawing.h"

#include <gtest/gtest.h>

namespace tamsel::shell {
namespace {

TEST(DrawingTest, SoftwareOnlyWhenTheUserChoseNothing) {
  struct Case {
    const char* name;
    const char* glIntegration;
    const char* quickBackend;
    const char* rhiBackend;
    bool want;
  } cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, true},
      {"GL integration chosen", "xcb_glx", nullptr, nullptr, false},
      {"GL integration set empty", "", nullptr, nullptr, false},
      {"scene-graph backend chosen", nullptr, "rhi", nullptr, false},
      {"graphics API chosen", nullptr, nullptr, "opengl", false},
      {"graphics API set empty", nullptr, nullptr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wantSoftwareDrawing(c.glIntegration, c.quickBackend, c.rhiBackend), c.want);
  }
}

}  // namespace
}  // namespace tamsel::shell
