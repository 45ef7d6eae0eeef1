// The catalog slot: readers that took the object keep it while another thread replaces it. Run
// under ThreadSanitizer (and AddressSanitizer for the lifetime) this is the data race and the
// use-after-free a plain shared_ptr member would have.
#include "app/shared_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tamsel::app {
namespace {

struct Box {
  explicit Box(int v) : value(v) {}
  int value;
};

TEST(SharedSlot, ReadersKeepWhatTheyTookWhileTheSlotIsReplaced) {
  SharedSlot<Box> slot;
  EXPECT_FALSE(slot);
  slot = std::make_shared<Box>(0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    int last = 0;
    while (!done) {
      std::shared_ptr<Box> held = slot;
      const int now = held->value;
      EXPECT_GE(now, last);  // replacements only ever go forward
      last = now;
      EXPECT_EQ(slot->value >= now, true);
    }
  });
  for (int i = 1; i <= 2000; ++i) slot = std::make_shared<Box>(i);
  done = true;
  reader.join();
  EXPECT_EQ(slot->value, 2000);

  SharedSlot<Box> copy(slot);  // a copy holds the object of that moment
  slot = std::make_shared<Box>(-1);
  EXPECT_EQ(copy->value, 2000);
}

}  // namespace
}  // namespace tamsel::app
