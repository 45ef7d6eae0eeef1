// Pure rules of the downloader: cache names, local addresses, request addresses, report numbers.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/common/text.h"
#include "core/downloader/downloader.h"
#include "platform/file_names.h"

namespace tamsel::downloader {
namespace {

// Only ASCII letters and digits count, whatever the locale, unlike std::isalnum.
bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes there are not one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  // The second byte's bounds narrow per lead byte: after E0 it must be A0..BF and after F0 90..BF,
  // which rejects overlong forms; after ED it must be 80..9F and after F4 80..8F, which rejects
  // surrogates and code points past U+10FFFF. Lead bytes C0, C1 and F5..FF fall to the final else
  // and give 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
  else if (c >= 0xE1 && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else return 0;
  // A sequence cut short by the end of the string is invalid, so s is never read past its size.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return len;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in query mode "+" stands for a space. None when an escape is malformed.
std::optional<std::string> unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two more bytes: "%4" at the end of s fails, while "%41" decodes to 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

enum class EscapeMode { Path, QueryComponent };

bool shouldEscape(unsigned char c, EscapeMode mode) {
  if (isAsciiAlnum(c)) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      // Reserved sub-delimiters stay literal in a path but are escaped inside a query key or
      // value. The exception is '?', which is escaped in both modes so a path can never start a
      // query.
      return mode == EscapeMode::QueryComponent || c == '?';
    default:
      return true;
  }
}

std::string escape(std::string_view s, EscapeMode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves room for half the bytes being escaped; longer output just grows the string.
  out.reserve(s.size() * 3 / 2);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Only in query mode does a space become '+'; in a path it falls through to "%20".
    if (c == ' ' && mode == EscapeMode::QueryComponent) {
      out.push_back('+');
    } else if (shouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// The query as key=value pairs sorted by key (values of one key keep their order); pairs that
// cannot be decoded are dropped. None when no key remains.
std::optional<std::string> normalizeQuery(std::string_view raw) {
  // std::map orders keys by their decoded bytes; each key's vector keeps its values in arrival
  // order. For example, "b=2&a=1&b=1" comes out as "a=1&b=2&b=1".
  std::map<std::string, std::vector<std::string>> values;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // Empty pairs (from "&&" or a trailing '&') and any pair containing ';' are skipped, not kept.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    // A pair without '=' gets an empty value, so "a" is written back as "a=".
    auto value = unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    values[*key].push_back(*value);
  }
  if (values.empty()) return std::nullopt;
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out.push_back('&');
      out.append(escape(key, EscapeMode::QueryComponent)).append("=").append(escape(v, EscapeMode::QueryComponent));
    }
  }
  return out;
}

bool validPort(std::string_view authority) {
  auto at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  size_t colon;
  // For a bracketed IPv6 host such as "[::1]:80", only text after the closing bracket can be a
  // port; a bracket never closed is invalid.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 == host.size()) return true;
    if (host[close + 1] != ':') return false;
    colon = close + 1;
  } else {
    colon = host.rfind(':');
    if (colon == std::string_view::npos) return true;
  }
  // Only digits may follow the colon. An empty port, as in "host:", passes because all_of over
  // nothing is true.
  return std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string cacheFileName(std::string_view toolId) {
  std::string out;
  out.reserve(toolId.size() + 4);
  for (size_t i = 0; i < toolId.size();) {
    auto c = static_cast<unsigned char>(toolId[i]);
    if (c < 0x80) {
      // Every ASCII byte other than a letter, digit, '-', '.' or '_' becomes '_'. For example, "my
      // tool/x" gives "my_tool_x.zip".
      out.push_back(isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // Each whole UTF-8 character becomes one '_', so "é" gives one underscore, not two. An invalid
    // byte is replaced alone and the scan moves on by one.
    size_t len = utf8SequenceLength(toolId, i);
    out.push_back('_');
    i += len ? len : 1;
  }
  out.append(".zip");
  return out;
}

bool IsLocalSource(std::string_view address) {
  const std::string lower = toLowerAscii(address);
  if (lower.size() > 6 && startsWith(lower, "file://")) return true;
  // Any other scheme makes the address remote, even if it looks like a path.
  if (address.find("://") != std::string_view::npos) return false;
  // Windows paths everywhere; here packages may also be named by a native absolute path.
  return platform::isWindowsFullPath(address) || platform::isFullPath(address);
}

std::string localSourcePath(std::string_view address, bool windows) {
  const std::string lower = toLowerAscii(address);
  if (!(lower.size() > 6 && startsWith(lower, "file://"))) return std::string(address);
  std::string rest(address.substr(7));
  if (rest.size() > 2 && rest[0] == '/' && rest[2] == ':') return rest.substr(1);
  if (windows) std::replace(rest.begin(), rest.end(), '/', '\\');
  return rest;
}

int percentOf(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  double p = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  // Clamped to 0..100, and fractions are truncated: 1 of 3 gives 33.
  if (p >= 100.0) return 100;
  if (p <= 0.0) return 0;
  return static_cast<int>(p);
}

std::chrono::nanoseconds rateLimitPause(int64_t bytes, int64_t limitKBps) {
  if (limitKBps <= 0 || bytes < 1024) return std::chrono::nanoseconds(0);
  // Time the given bytes should take at limitKBps, counting whole KiB only. For example, 5000
  // bytes at 100 gives 4 × 1e9 / 100 ns = 40 ms.
  return std::chrono::nanoseconds((bytes / 1024) * int64_t{1'000'000'000} / limitKBps);
}

std::chrono::nanoseconds RatePacer::onRead(int64_t bytes, Clock::time_point now) {
  if (limit_ <= 0) return std::chrono::nanoseconds(0);
  bytes_ += bytes;
  // due is when all bytes read since start_ may have arrived at the limit. For example, 200 KiB at
  // 100 KiB/s with start_ = t0 gives due = t0+2s; a read at t0+0.5s waits 1.5s.
  const auto due = start_ + rateLimitPause(bytes_, limit_);
  if (due > now) return due - now;
  // After falling behind schedule by more than a second, the window restarts. Otherwise the time
  // lost to a stall would let a later burst through unpaced.
  if (now - due > std::chrono::seconds(1)) {
    start_ = now;
    bytes_ = 0;
  }
  return std::chrono::nanoseconds(0);
}

std::string shortDigest(std::string_view digest) {
  size_t i = 0;
  int chars = 0;
  // Counts up to eight characters, not bytes: a multi-byte UTF-8 character or a lone invalid byte
  // each count once.
  while (i < digest.size() && chars < 8) {
    size_t len = utf8SequenceLength(digest, i);
    i += len ? len : 1;
    ++chars;
  }
  // Shorter inputs come back whole. Once eight characters are counted, they are cut there and the
  // ellipsis is appended, so a 64-digit hex digest shows its first eight digits.
  if (chars < 8) return std::string(digest);
  return std::string(digest.substr(0, i)) + "…";
}

std::string escapeURL(std::string_view address) {
  const std::string unchanged(address);
  std::string_view s = trimSpace(address);
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Any control byte returns the untrimmed input untouched; the same unchanged copy is the
    // fallback for every rejection below.
    if (u < 0x20 || u == 0x7f) return unchanged;
  }

  std::string_view fragment;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    // The fragment, with its '#', is set aside and appended verbatim at the end, never decoded or
    // escaped.
    fragment = s.substr(hash);
    s = s.substr(0, hash);
  }
  if (s.empty()) return unchanged;

  // Scheme: a letter, then letters, digits, "+", "-", "."; ends at the first ":".
  std::string scheme;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit, '+', '-' or '.' in first position means there is no scheme. The loop stops with
      // scheme empty, and the rest is checked as a relative reference.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return unchanged;  // missing scheme
      scheme = toLowerAscii(s.substr(0, i));
      s = s.substr(i + 1);
    }
    break;
  }

  std::optional<std::string_view> rawQuery;
  if (auto q = s.find('?'); q != std::string_view::npos) {
    rawQuery = s.substr(q + 1);
    s = s.substr(0, q);
  }

  std::optional<std::string_view> authority;
  if (startsWith(s, "//")) {
    s = s.substr(2);
    auto slash = s.find('/');
    authority = s.substr(0, slash);
    // The authority runs from after "//" to the first '/'; the path keeps that slash.
    s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
    if (!validPort(*authority)) return unchanged;
  }

  std::string path;
  if (!scheme.empty() && !authority && !s.empty() && s.front() != '/') {
    path = std::string(s);  // opaque form (as in "mailto:x"), written back as it was
  } else {
    if (scheme.empty()) {
      auto colon = s.find(':');
      // Without a scheme, a colon before the first slash, or any colon when there is no slash,
      // would make a parser read the text as a scheme, so such input is left unchanged.
      if (colon != std::string_view::npos && colon < s.find('/')) return unchanged;
    }
    auto decoded = unescape(s, false);
    if (!decoded) return unchanged;
    // Decoding before re-escaping keeps escapes from doubling: "/a%20b c" decodes to "/a b c" and
    // is written as "/a%20b%20c".
    path = escape(*decoded, EscapeMode::Path);
  }

  std::string out;
  if (!scheme.empty()) out.append(scheme).append(":");
  if (authority) out.append("//").append(*authority);
  out.append(path);
  if (rawQuery) {
    auto sorted = normalizeQuery(*rawQuery);
    // When no pair of the query survives normalizing, the raw query is kept as it was.
    out.append("?").append(sorted ? *sorted : std::string(*rawQuery));
  }
  out.append(fragment);
  return out;
}

}  // namespace tamsel::downloader
