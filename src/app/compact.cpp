#include "app/compact.h"

#include <optional>

#include "core/common/log.h"

namespace tamsel::app {

bool CompactMode::on() const {
  std::lock_guard lock(mu_);
  return compactOn_;
}

void CompactMode::apply(bool compactUi, ShellPort& port) {
  // The size to return to is measured at the first entry only; the shell is asked before the lock
  // is taken, since its answer may have to wait for the UI thread.
  std::optional<Size> measured;
  if (compactUi) {
    bool firstEntry;
    {
      std::lock_guard lock(mu_);
      firstEntry = !compactOn_ && !sizeKnown_;
    }
    if (firstEntry) measured = port.windowSize();
  }

  std::unique_lock lock(mu_);
  if (compactUi == compactOn_) return;  // a size the user gave the window by hand stays
  if (compactUi) {
    if (!sizeKnown_ && measured && measured->width > 0 && measured->height > 0) {
      restoreW_ = measured->width;
      restoreH_ = measured->height;
      sizeKnown_ = true;
    }
    compactOn_ = true;
    lock.unlock();
    port.setWindowSize(kCompact);
    logf("已切到简洁界面：窗口收窄为 {}×{}", kCompact.width, kCompact.height);
    return;
  }
  compactOn_ = false;
  Size back{restoreW_, restoreH_};
  lock.unlock();
  if (back.width <= 0 || back.height <= 0) back = kFallback;
  port.setWindowSize(back);
  logf("已退出简洁界面：窗口还原为 {}×{}", back.width, back.height);
}

}  // namespace tamsel::app
