// Compact interface mode: narrows the main window to 520 × 800 while the compactUi setting is on and
// gives it back the size it had the first time compact mode was entered in this run.
// Called from the start-up hook and from settings saves (worker threads); the lock guards the state
// only, the window is resized after it is released.
#pragma once

#include <mutex>

#include "app/shell_port.h"

namespace tamsel::app {

class CompactMode {
 public:
  static constexpr Size kCompact{520, 800};
  static constexpr Size kFallback{1280, 820};

  // Brings the window in line with `compactUi`; a call that does not change the mode does nothing.
  void apply(bool compactUi, ShellPort& port);
  bool on() const;

 private:
  mutable std::mutex mu_;
  bool compactOn_ = false;
  int restoreW_ = 0;
  int restoreH_ = 0;
  bool sizeKnown_ = false;  // once measured, kept for the life of the process
};

}  // namespace tamsel::app
