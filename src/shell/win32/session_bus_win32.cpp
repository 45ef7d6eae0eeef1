// Windows has no session bus for Qt to start.
#include "shell/session_bus.h"

namespace tamsel::shell {

void avoidSessionBusAutolaunch() {}

std::optional<std::string> appliedSessionBusFallback() { return std::nullopt; }

}  // namespace tamsel::shell
