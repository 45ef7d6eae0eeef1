#include "core/catalog/model.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/common/text.h"

namespace tamsel::catalog {

std::string Launch::ResolvedKind() const { return Kind == "installer" ? "installer" : "app"; }

bool Launch::IsInstaller() const { return ResolvedKind() == "installer"; }

std::string Launch::LocateName() const {
  std::string name = lastPathSegment(RunName);
  if (!name.empty()) return name;
  return lastPathSegment(RunPath);
}

std::string Launch::MatchKeyword(std::string_view fallback) const {
  std::string_view keyword = trimSpace(MatchName);
  if (!keyword.empty()) return std::string(keyword);
  return std::string(trimSpace(fallback));
}

std::string Release::NormalizedChannel() const {
  std::string_view channel = trimSpace(Channel);
  if (channel.empty()) return "stable";
  return toLowerAscii(channel);
}

bool Release::Usable() const {
  return !trimSpace(Version).empty() && !trimSpace(URL).empty() && !trimSpace(SHA256).empty();
}

std::string NormalizedChannel(const Release* release) {
  return release ? release->NormalizedChannel() : "stable";
}

bool Usable(const Release* release) { return release && release->Usable(); }

namespace {

// Years whose instants fit a SystemTime (signed 64-bit nanoseconds around 1970) with room for
// any zone offset; parsing outside them would overflow.
constexpr int kMinYear = 1679;
constexpr int kMaxYear = 2261;

constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

}  // namespace

Timestamp Timestamp::now() {
  auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // formatRFC3339 picks the local offset for that instant; reading it back yields the offset.
  Timestamp ts;
  long offset = 0;
  parseRFC3339(formatRFC3339(t), &offset);
  ts.time = t;
  ts.offsetSeconds = offset;
  return ts;
}

std::optional<Timestamp> Timestamp::parse(std::string_view text) {
  if (text == kZeroTimeText) return Timestamp{};
  long offset = 0;
  // The general parser checks the layout; the ranges it leaves open (days past the month's end,
  // offsets past 23:59, years a SystemTime cannot hold) are refused here, so that every accepted
  // text is written back as an equal text rather than a shifted or unreadable one.
  if (text.size() < 20) return std::nullopt;
  auto field = [&](size_t pos, size_t len) {
    int v = -1;
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, v);
    return ec == std::errc() && end == text.data() + pos + len ? v : -1;
  };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  const char last = text.back();
  if (last != 'Z' && last != 'z') {
    const size_t z = text.size() - 6;
    if (field(z + 1, 2) > 23 || field(z + 4, 2) > 59) return std::nullopt;
  }
  auto t = parseRFC3339(text, &offset);
  if (!t) return std::nullopt;
  Timestamp ts;
  ts.time = *t;
  ts.offsetSeconds = offset;
  return ts;
}

std::string Timestamp::text() const {
  if (!time) return std::string(kZeroTimeText);
  auto whole = std::chrono::floor<std::chrono::seconds>(*time);
  std::string out = formatRFC3339(whole, offsetSeconds);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(*time - whole).count();
  if (nanos > 0) {
    // Nine digits with trailing zeros dropped, placed after the seconds ("...T10:00:00.5+08:00").
    std::string frac = std::to_string(nanos);
    frac.insert(0, 9 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out.insert(19, "." + frac);
  }
  return out;
}

std::string lastPathSegment(std::string_view text) {
  std::string_view s = trimSpace(text);
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  if (s.empty()) return {};
  size_t cut = s.find_last_of("/\\");
  if (cut != std::string_view::npos) s.remove_prefix(cut + 1);
  s = trimSpace(s);
  if (s == "." || s == "..") return {};
  return std::string(s);
}

int64_t parseSize(std::string_view text) {
  std::string_view s = trimSpace(text);
  double multiplier = 1;
  if (endsWith(s, "GB")) {
    multiplier = 1073741824.0;
  } else if (endsWith(s, "MB")) {
    multiplier = 1048576.0;
  } else if (endsWith(s, "KB")) {
    multiplier = 1024.0;
  }
  if (multiplier != 1) s.remove_suffix(2);

  // The longest leading decimal number: optional sign, digits with an optional fraction, optional
  // exponent. Whatever follows is ignored.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  size_t start = i;
  auto isDigit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (isDigit(i)) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (isDigit(i)) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (isDigit(j)) {
      while (isDigit(j)) ++j;
      i = j;
    }
  }
  // from_chars takes no leading "+".
  const char* first = s.data() + start + (s[start] == '+' ? 1 : 0);
  double number = 0;
  auto [ptr, ec] = std::from_chars(first, s.data() + i, number);
  if (ec != std::errc()) return 0;

  double bytes = std::trunc(number * multiplier);
  if (!std::isfinite(bytes)) return 0;
  // Out-of-range sizes saturate rather than overflow.
  if (bytes >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (bytes <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(bytes);
}

std::string genCatID(std::string_view name, int64_t n) {
  std::string id;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      id.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      id.push_back(static_cast<char>(c - 'A' + 'a'));
    }
  }
  if (id.empty()) return "cat" + std::to_string(n);
  return id;
}

}  // namespace tamsel::catalog
