/*
 * Works on UTF-8 text rune by rune through decodeRune, which yields a code point and its byte
 * length, or 0 for an invalid sequence. quote uses it to choose between copying the bytes, a short
 * escape or a hex escape. isValidUtf8 uses it to reject any invalid sequence, and trimSpace to
 * strip Unicode spaces from either end. The remaining helpers change or compare ASCII letters
 * only, one byte at a time, and leave other bytes as they are.
 */
#include "core/common/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace tamsel {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t decodeRune(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((c0 & 0xE0) == 0xC0) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A lead byte whose sequence would run past the end is invalid, so a truncated tail is handled
  // as single bad bytes.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates: C0 80 decodes to 0, which is
  // below min 0x80, so it returns 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Rough printability: control characters, surrogates, private use, format characters and
// unassigned planes are escaped; everything else (CJK included) prints as is.
bool isPrintable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
      (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF)
    return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF || cp >= 0xF0000) return false;
  // Space characters other than U+0020 are escaped, so a quoted tab or no-break space stays
  // visible.
  if (isUnicodeSpace(cp) && cp != ' ') return false;
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = decodeRune(s, i, cp);
    // An invalid sequence costs one byte: that byte becomes \xNN and decoding restarts right after
    // it, so the bytes FF 41 give \xffA.
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (isPrintable(cp)) {
          // Copies the original bytes rather than re-encoding cp; they are the same because
          // decodeRune accepted them.
          out.append(s.substr(i, len));
        } else if (cp < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decodeRune(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trimSpace(std::string_view s) {
  // Leading: walk forward rune by rune.
  size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    size_t len = decodeRune(s, start, cp);
    if (len == 0 || !isUnicodeSpace(cp)) break;
    start += len;
  }
  // Trailing: step back to the start of each rune.
  size_t end = s.size();
  while (end > start) {
    // Steps back over at most three continuation bytes to the probable start of the last rune. If
    // decoding from there does not end exactly at end, the tail is not a whole rune and trimming
    // stops.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    char32_t cp;
    size_t len = decodeRune(s, k, cp);
    if (len != end - k || !isUnicodeSpace(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// substr clamps a count past the end, so a prefix longer than text compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool containsFoldAscii(std::string_view haystack, std::string_view needle) {
  // Both texts are lowered into new strings first. An empty needle always matches, because find
  // returns 0 for it.
  return toLowerAscii(haystack).find(toLowerAscii(needle)) != std::string::npos;
}

}  // namespace tamsel
