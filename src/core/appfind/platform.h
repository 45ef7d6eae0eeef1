// What the finder takes from the operating system; one implementation per platform.
#pragma once

#include <string>
#include <vector>

namespace tamsel::appfind::detail {

// The default roots before the existence and duplicate checks, in order.
std::vector<std::string> rootCandidates();

// True when the platform runs `path` as a program although it lacks the ".exe" ending (a regular
// file with an execute bit here; never on Windows).
bool isExecutableFile(const std::string& path);

}  // namespace tamsel::appfind::detail
