// The client's identity and the version order shared by the client update and the automatic update
// of installed tools. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::selfupdate {

// The version the running program carries: the text of its own version note (so a copy of the
// client whose note was rewritten is that version in every respect), else the version it was
// built as. Read once, before main.
extern const std::string_view appVersion;
inline constexpr std::string_view appChannel = "stable";

struct VersionParts {
  std::vector<int64_t> numbers;
  std::string prerelease;
};

// Reads a free-text version: white space and leading "v"/"V" ignored, build information after "+"
// dropped, pre-release text after the first "-", unreadable numbers counted as 0.
VersionParts splitVersion(std::string_view version);

// -1 when a is older than b, 0 when equal, +1 when a is newer.
int Compare(std::string_view a, std::string_view b);

// True only when both are non-blank and the candidate is newer.
bool IsNewer(std::string_view candidate, std::string_view current);

// Whether two versions name the same release once written alike: outer white space and a leading
// "v" ignored, each number read as a number and trailing zero parts dropped ("1.2" is "1.2.0" and
// "v01.2"). The text after "-" or "+" is compared as written. A version whose numeric part is not
// dots and digits only ("2024a") is the same only as exactly the same text.
bool sameVersion(std::string_view a, std::string_view b);

}  // namespace tamsel::selfupdate
