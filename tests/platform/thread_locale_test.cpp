#include "platform/thread_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <thread>

namespace tamsel::platform {
namespace {

// Whether the calling thread reads "数" from its UTF-8 bytes.
bool readsUtf8() {
  std::mbstate_t state{};
  wchar_t c = 0;
  return std::mbrtowc(&c, "\xe6\x95\xb0", 3, &state) == 3 && c == L'数';
}

// The test program runs in the "C" locale, which reads no UTF-8.
TEST(ThreadLocaleTest, Utf8OnlyOnTheHoldingThreadAndOnlyWhileHeld) {
  ASSERT_FALSE(readsUtf8());
  {
    Utf8ThreadLocale utf8;
    EXPECT_TRUE(readsUtf8());
    bool other = true;
    std::thread([&] { other = readsUtf8(); }).join();
    EXPECT_FALSE(other) << "another thread's locale changed";
    {
      Utf8ThreadLocale nested;
      EXPECT_TRUE(readsUtf8());
    }
    EXPECT_TRUE(readsUtf8()) << "the inner scope's end must put back the outer one's locale";
  }
  EXPECT_FALSE(readsUtf8());
}

}  // namespace
}  // namespace tamsel::platform
