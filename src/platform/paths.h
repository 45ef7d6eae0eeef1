// Where the running program and the user live. Pure queries; safe from any thread.
#pragma once

#include <string>

namespace tamsel::platform {

// Absolute path of the running executable with links resolved; the unresolved path when resolving
// fails; empty when it cannot be obtained. UTF-8.
std::string executablePath();

// The user's home folder, or empty when it cannot be determined. UTF-8.
std::string homeDir();

}  // namespace tamsel::platform
