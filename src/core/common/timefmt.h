// Time texts used across the client, all from the local time zone unless named otherwise.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

using SystemTime = std::chrono::system_clock::time_point;

// "2006/01/02 15:04:05" — the log line prefix.
std::string formatLogTime(SystemTime t);
// "2006-01-02 15:04:05" — times stored as text (installed records, shut-down line).
std::string formatLocalTime(SystemTime t);
// RFC 3339 with the local numeric offset, or "Z" when the offset is zero, whole seconds.
std::string formatRFC3339(SystemTime t);
// The same at a given offset east of UTC, so a time read from a file is written back unchanged.
std::string formatRFC3339(SystemTime t, long offsetSeconds);
// Parses RFC 3339 ("2006-01-02T15:04:05Z", "...+08:00", optional fraction). None when malformed.
// `offsetSeconds`, when given, receives the text's own offset.
std::optional<SystemTime> parseRFC3339(std::string_view text, long* offsetSeconds = nullptr);

}  // namespace tamsel
