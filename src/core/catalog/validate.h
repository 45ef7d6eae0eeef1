// The two text patterns every accepted catalog is checked against. Pure functions, safe from any
// thread.
//
//   version: ^v?\d+(\.\d+)*(-[0-9A-Za-z.\-]+)?$   (Release.Version and Release.MinVersion)
//   id:      ^[a-z0-9][a-z0-9\-_.]{0,63}$          (Tool.ID)
//
// They are matched by hand-written single-pass matchers rather than std::regex: the standard
// library's backtracking matcher recurses once per character, so a long version text from a
// remote catalog would overflow the stack. The tests and the fuzzer hold both matchers to the
// regular expressions above.
#pragma once

#include <string_view>

namespace tamsel::catalog {

inline constexpr std::string_view kVersionPattern = R"(^v?\d+(\.\d+)*(-[0-9A-Za-z.\-]+)?$)";
inline constexpr std::string_view kIDPattern = R"(^[a-z0-9][a-z0-9\-_.]{0,63}$)";

bool matchesVersionPattern(std::string_view text);
bool matchesIDPattern(std::string_view text);

}  // namespace tamsel::catalog
