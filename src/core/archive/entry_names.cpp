/*
 * Rules for archive entry names, as plain functions on byte strings with no shared state, so calls
 * may come in any order. fixZipName repairs names through a GB18030 reading, and commonRoot finds
 * the top folder to strip. safeJoin confines a name below the extraction folder by cleaning the
 * joined path with cleanSlashPath. symlinkStaysInside judges a link target lexically. commonRoot,
 * safeJoin and symlinkStaysInside first turn "\" into "/" through slashed.
 */
#include "core/archive/entry_names.h"

#include <iconv.h>

#include <cerrno>

#include "core/common/text.h"

namespace tamsel::archive {
namespace {

// Copy of the text with every backslash made a slash, so Windows-style and "/"-style names clean
// and compare alike.
std::string slashed(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

std::optional<std::string> decodeGb18030(std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  // iconv_open gives (iconv_t)-1 when the system offers no GB18030-to-UTF-8 converter; the name
  // then counts as undecodable.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A GB18030 character is at most 4 bytes and becomes at most 4 bytes of UTF-8.
  std::string out(bytes.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  size_t rc = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
  // The second call, with null input, flushes any pending shift state; it runs only when the first
  // call succeeded.
  if (rc != static_cast<size_t>(-1)) rc = ::iconv(cd, nullptr, nullptr, &dst, &outLeft);
  ::iconv_close(cd);
  // Leftover input means a truncated or invalid sequence, so a partial decode is never returned.
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  // outLeft is the unused tail of the buffer, cut off here.
  out.resize(out.size() - outLeft);
  return out;
}

std::string fixZipName(std::string_view raw) {
  if (isValidUtf8(raw)) return std::string(raw);
  // When the decode fails or yields invalid UTF-8, the raw bytes are kept rather than losing the
  // entry.
  if (auto decoded = decodeGb18030(raw); decoded && !decoded->empty() && isValidUtf8(*decoded)) return *decoded;
  return std::string(raw);
}

// Example: {"pkg/a", "pkg\\b/", "/"} gives "pkg", because "/" is skipped; {"pkg/a", "other"} gives
// "". A lone top-level file {"tool.exe"} gives "tool.exe".
std::string commonRoot(const std::vector<std::string>& names) {
  std::string root;
  bool haveRoot = false;
  for (const auto& raw : names) {
    std::string name = slashed(raw);
    size_t b = name.find_first_not_of('/');
    if (b == std::string::npos) continue;
    size_t e = name.find_last_not_of('/');
    std::string_view trimmed = std::string_view(name).substr(b, e - b + 1);
    std::string_view first = trimmed.substr(0, trimmed.find('/'));
    if (!haveRoot) {
      root.assign(first);
      haveRoot = true;
    } else if (first != root) {
      return {};
    }
  }
  return root;
}

std::string cleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound is "<=" so that the segment after the last slash is read; i then passes the end and
  // stops the loop.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    // Example: "a/./b//../c" cleans to "a/c". Unrooted "../x" keeps its "..", because nothing
    // precedes it. Rooted "/../x" drops the ".." and gives "/x".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

// Example with base "out": "sub/../a" gives "a"; "/etc" joins as "out//etc", cleans to "out/etc"
// and gives "etc"; "../x" cleans to "x", which is outside, so it is refused.
Result<std::string> safeJoin(std::string_view base, std::string_view name) {
  const std::string cleanBase = cleanSlashPath(slashed(base));
  const std::string joined = cleanSlashPath(cleanBase + "/" + slashed(name));
  if (joined == cleanBase) return std::string();
  // A base that cleans to "/" already ends in "/", so it is used as the prefix unchanged instead
  // of becoming "//".
  const std::string prefix = cleanBase.back() == '/' ? cleanBase : cleanBase + "/";
  if (joined.size() > prefix.size() && joined.compare(0, prefix.size(), prefix) == 0)
    return joined.substr(prefix.size());
  return traversalError(name);
}

Error traversalError(std::string_view name) { return Error{"非法压缩包路径（疑似路径穿越）：" + std::string(name)}; }

bool symlinkStaysInside(std::string_view linkRel, std::string_view target) {
  const std::string t = slashed(target);
  if (t.empty() || t.front() == '/') return false;
  // "C:x" is relative to the current folder of drive C on Windows: outside in any case.
  if (t.size() >= 2 && t[1] == ':') return false;
  // Example: linkRel "a/b/link" has depth 2. Target "../../x" climbs 2 and passes; "../../../x"
  // fails; "../a/../b" fails, because it climbs after "a".
  size_t depth = 0;  // folders between the extraction folder and the link
  for (char c : linkRel)
    if (c == '/') ++depth;
  size_t climbs = 0;
  bool named = false;
  size_t i = 0;
  while (i <= t.size()) {
    size_t j = t.find('/', i);
    if (j == std::string::npos) j = t.size();
    std::string_view part = std::string_view(t).substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named) return false;
      ++climbs;
    } else {
      named = true;
    }
  }
  return climbs <= depth;
}

// Examples: "a/b/" gives "b"; "///" gives "/"; "" gives ".".
std::string lastElement(std::string_view name) {
  size_t e = name.find_last_not_of('/');
  if (e == std::string_view::npos) return name.empty() ? "." : "/";
  name = name.substr(0, e + 1);
  size_t s = name.rfind('/');
  return std::string(s == std::string_view::npos ? name : name.substr(s + 1));
}

bool hasExeExtension(std::string_view name) {
  // Both separators end the path, so "dir\\setup.EXE" has the leaf "setup.EXE", which matches;
  // "a.exe/" has an empty leaf, which does not match.
  size_t sep = name.find_last_of("/\\");
  std::string_view leaf = sep == std::string_view::npos ? name : name.substr(sep + 1);
  size_t dot = leaf.rfind('.');
  return dot != std::string_view::npos && equalFoldAscii(leaf.substr(dot), ".exe");
}

}  // namespace tamsel::archive
