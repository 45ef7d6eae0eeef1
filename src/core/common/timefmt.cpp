/*
 * Turns system_clock times into fixed-width text and parses RFC 3339 back into them. Local fields
 * and the UTC offset come from localtime_r through localParts. The RFC 3339 writer instead shifts
 * the instant by an offset and breaks it down with gmtime_r, so any offset can be written, not
 * only the local one. The parser checks a fixed layout, then rebuilds the instant from a day count
 * and subtracts the text's offset.
 */
#include "core/common/timefmt.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace tamsel {
namespace {

struct LocalParts {
  std::tm tm{};
  long offsetSeconds = 0;
};

LocalParts localParts(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  LocalParts parts;
  localtime_r(&secs, &parts.tm);
  // tm_gmtoff is the offset east of UTC in effect at that instant, so summer time is reflected.
  parts.offsetSeconds = parts.tm.tm_gmtoff;
  return parts;
}

std::string formatWith(SystemTime t, char dateSep) {
  auto p = localParts(t);
  return fmt::format("{:04}{}{:02}{}{:02} {:02}:{:02}:{:02}", p.tm.tm_year + 1900, dateSep, p.tm.tm_mon + 1,
                     dateSep, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

bool readDigits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long daysFromCivil(int y, unsigned m, unsigned d) {
  // Moves January and February to the end of the previous year so that the leap day falls last;
  // the 719468 bias makes 1970-01-01 yield 0.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::string formatLogTime(SystemTime t) { return formatWith(t, '/'); }
std::string formatLocalTime(SystemTime t) { return formatWith(t, '-'); }

std::string formatRFC3339(SystemTime t) { return formatRFC3339(t, localParts(t).offsetSeconds); }

std::string formatRFC3339(SystemTime t, long offsetSeconds) {
  // Adding the offset before gmtime_r yields the wall clock at that offset: 12:00Z with 28800
  // prints 20:00:00.
  std::time_t secs = std::chrono::system_clock::to_time_t(t) + offsetSeconds;
  LocalParts p;
  gmtime_r(&secs, &p.tm);
  p.offsetSeconds = offsetSeconds;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  if (p.offsetSeconds == 0) return out + "Z";
  long off = p.offsetSeconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // The offset is split into hours and minutes after taking its magnitude, so -19800 gives -05:30;
  // leftover seconds are dropped.
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::optional<SystemTime> parseRFC3339(std::string_view s, long* offsetSeconds) {
  int year, mon, day, hour, min, sec;
  // readDigits bounds-checks the year first, and the size test then guards the separator indexes
  // read directly.
  if (!readDigits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !readDigits(s, 5, 2, mon) || s[7] != '-' ||
      !readDigits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !readDigits(s, 11, 2, hour) ||
      s[13] != ':' || !readDigits(s, 14, 2, min) || s[16] != ':' || !readDigits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 59) return std::nullopt;
  size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // Fraction digits fill nanoseconds from the tenths place down: .5 adds 500000000. Past nine
    // digits scale is 0, so the extra digits are read but add nothing.
    long long scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  long offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!readDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !readDigits(s, pos + 4, 2, om))
      return std::nullopt;
    // +08:00 gives 28800 and -05:30 gives -19800; the text's wall time minus this value is UTC.
    offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  if (offsetSeconds) *offsetSeconds = offset;
  long long secs = daysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400LL +
                   hour * 3600LL + min * 60LL + sec - offset;
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(secs) +
                                                                     std::chrono::nanoseconds(nanos)));
}

}  // namespace tamsel
