/*
 * Turns configured and catalog path text into real paths and decides which folders the client may
 * delete or restore. Environment expansion first rewrites "%NAME%" into "${NAME}", then one pass
 * of expandEnv replaces each "$" reference using shellName to read its name. resolveEntry uses
 * joinCatalogPath, fileExists and a sorted depth-first walk to find a tool's start file. The
 * leftover helpers share the "<folder>.removing-<n>" and "<target>.tmp-<n>" naming: leftoverName
 * makes such names, isLeftoverName and leftoverFolders find them, and foldersToPutBack matches
 * them to folders that rows still name.
 */
#include "app/tool_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/common/text.h"

namespace tamsel::app {
namespace fs = std::filesystem;

namespace {

// Names made of one character that never run on: "$1x" reads the name "1" and keeps "x" as text.
bool isSpecialVar(char c) {
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' || (c >= '0' && c <= '9');
}

bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The variable name after a "$" and how many characters it spans. An empty name with a non-zero
// width is bad syntax whose characters are dropped; an empty name with width 0 leaves the "$".
std::pair<std::string_view, size_t> shellName(std::string_view s) {
  // Braced form: "{#}" is a special name; otherwise the name runs to the first "}", so "{HOME}"
  // gives {"HOME", 6}. "{}" gives width 2 and is dropped, and a "{" with no "}" gives width 1, so
  // only "${" is dropped and the rest stays text.
  if (s[0] == '{') {
    if (s.size() > 2 && isSpecialVar(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};
        return {s.substr(1, i - 1), i + 1};
      }
    }
    return {{}, 1};
  }
  if (isSpecialVar(s[0])) return {s.substr(0, 1), 1};
  // A plain name stops at the first character that is not a letter, digit or "_": "HOME/x" gives
  // {"HOME", 4}, while "/x" gives width 0 and the "$" is kept.
  size_t i = 0;
  while (i < s.size() && isNameChar(s[i])) ++i;
  return {s.substr(0, i), i};
}

std::string envValue(std::string_view name) {
  // A variable that is not set expands to empty text, just like one set to "".
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string expandEnv(std::string_view s) {
  std::string out;
  size_t i = 0;
  // `i` marks the start of the literal text not yet copied. At each "$" that text is flushed, the
  // reference is replaced and `j` skips its width. A "$" as the last character has no name to read
  // and goes out with the tail.
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] == '$' && j + 1 < s.size()) {
      out.append(s.substr(i, j - i));
      auto [name, width] = shellName(s.substr(j + 1));
      if (name.empty() && width > 0) {
        // bad syntax: dropped
      } else if (name.empty()) {
        out.push_back('$');
      } else {
        out += envValue(name);
      }
      j += width;
      i = j + 1;
    }
  }
  if (i < s.size()) out.append(s.substr(i));
  return out;
}

// Depth-first walk, entries of each folder in byte order; unreadable parts are skipped. The visitor
// returns true to stop.
bool walkFiles(const fs::path& dir, const fs::path& rel, const std::function<bool(const fs::path&, const fs::path&)>& visit) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // Listing stops at the first error but keeps the entries read so far; an unreadable folder
  // contributes nothing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    fs::path childRel = rel / e.path().filename();
    std::error_code sec;
    // is_directory follows links, so a link to a folder is not descended into but is handed to the
    // visitor like a file; an error reads as "not a folder".
    if (e.is_directory(sec) && !e.is_symlink(sec)) {
      if (walkFiles(e.path(), childRel, visit)) return true;
    } else if (visit(e.path(), childRel)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool fileExists(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  // status follows links, so a broken link or any error counts as missing.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::string expandPath(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.empty()) return {};
  std::string braced;
  // Each "%NAME%" becomes "${NAME}" before expandEnv runs. "%%" and a lone "%" stay literal, so
  // "50%" is unchanged and "%A%%B%" becomes "${A}${B}".
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      size_t close = s.find('%', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        braced += "${";
        braced.append(s.substr(i + 1, close - i - 1));
        braced += "}";
        i = close;
        continue;
      }
    }
    braced.push_back(s[i]);
  }
  return expandEnv(braced);
}

fs::path joinCatalogPath(const fs::path& base, std::string_view relative) {
  std::string native(relative);
  std::replace(native.begin(), native.end(), '\\', '/');
  // Joining always appends, as the Windows client's path join does: a leading separator must not
  // turn the catalog's relative path into an absolute one that escapes `base`.
  native.erase(0, native.find_first_not_of('/'));
  return base / native;
}

Result<fs::path> resolveEntry(const fs::path& target, std::string_view entry) {
  // Three steps: the exact path; then the first file in walk order whose name equals the entry's
  // last component, ignoring ASCII case, wherever it sits ("Bin\\Tool.EXE" finds "x/tool.exe");
  // otherwise an error.
  fs::path direct = joinCatalogPath(target, entry);
  if (fileExists(direct)) return direct;

  std::string want = toLowerAscii(trimSpace(direct.filename().string()));
  fs::path found;
  walkFiles(target, {}, [&](const fs::path& abs, const fs::path&) {
    if (toLowerAscii(abs.filename().string()) == want) {
      found = abs;
      return true;
    }
    return false;
  });
  if (!found.empty()) return found;

  // The error lists the package's .exe files (any case) by relative path: the first eight in walk
  // order, then the total when there are more.
  std::vector<std::string> exes;
  walkFiles(target, {}, [&](const fs::path&, const fs::path& rel) {
    if (equalFoldAscii(rel.extension().string(), ".exe")) exes.push_back(rel.string());
    return false;
  });
  std::string detail;
  if (exes.empty()) {
    detail = "包内没有找到任何 .exe 文件，请检查压缩包内容和「剥离最外层目录」设置";
  } else {
    detail = "包内实际的可执行文件：";
    const size_t shown = std::min<size_t>(exes.size(), 8);
    for (size_t i = 0; i < shown; ++i) {
      if (i) detail += "、";
      detail += exes[i];
    }
    if (exes.size() > 8) detail += fmt::format("、…等 {} 个", exes.size());
  }
  return Error{fmt::format("包结构错误：未找到 {}（{}）", entry, detail)};
}

fs::path cleanPath(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // "a/b/" becomes "a/b"; the has_relative_path test leaves a bare root such as "/" as it is.
  if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

bool insideToolsDir(const fs::path& toolsDir, const fs::path& dir) {
  if (toolsDir.empty() || dir.empty()) return false;
  // Both sides are cleaned, so "tools/x/../y" compares as "tools/y". rel is empty when the paths
  // have no lexical relation (different roots); "." is the tools folder itself, and ".." climbs
  // out of it.
  fs::path rel = cleanPath(dir).lexically_relative(cleanPath(toolsDir));
  if (rel.empty() || rel.is_absolute()) return false;
  std::string text = rel.string();
  if (text == "." || startsWith(text, "..")) return false;
  return true;
}

std::filesystem::path leftoverName(const std::filesystem::path& folder) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::path out = cleanPath(folder);
  // Appended to the cleaned path, so "tools/foo/" yields the sibling "tools/foo.removing-<n>"
  // rather than a child inside it.
  out += ".removing-" + std::to_string(ns);
  return out;
}

std::vector<std::filesystem::path> leftoverFolders(const std::filesystem::path& toolsDir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  if (toolsDir.empty()) return out;
  // Only direct children are listed, files as well as folders; an error ends the listing with what
  // was found so far.
  for (std::filesystem::directory_iterator it(toolsDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isLeftoverName(it->path().filename().string())) out.push_back(it->path());
  }
  return out;
}

std::vector<std::pair<std::filesystem::path, std::filesystem::path>> foldersToPutBack(
    const std::vector<std::filesystem::path>& leftovers, const std::vector<std::filesystem::path>& named) {
  constexpr std::string_view kMark = ".removing-";
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> out;
  for (const auto& folder : named) {
    if (folder.empty()) continue;
    const std::filesystem::path want = cleanPath(folder);
    std::error_code ec;
    // symlink_status does not follow links, so a link at that place counts as existing and is left
    // alone.
    if (std::filesystem::exists(std::filesystem::symlink_status(want, ec))) continue;
    std::filesystem::path best;
    unsigned long long bestStamp = 0;
    for (const auto& leftover : leftovers) {
      const std::string name = leftover.filename().string();
      const size_t at = name.rfind(kMark);
      // rfind takes the last mark. A name that starts with the mark has no base name; otherwise
      // the base must equal the wanted folder after cleaning.
      if (at == std::string::npos || at == 0) continue;
      const std::string digits = name.substr(at + kMark.size());
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      if (cleanPath(leftover.parent_path() / name.substr(0, at)) != want) continue;
      // Names carry the time they were made: the newest one held the folder last.
      const unsigned long long stamp = std::strtoull(digits.c_str(), nullptr, 10);
      if (best.empty() || stamp > bestStamp) {
        best = leftover;
        bestStamp = stamp;
      }
    }
    // A folder named twice yields one pair. Only ".removing-" leftovers can qualify; ".tmp-" ones
    // are never put back.
    if (!best.empty() && std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.second == want; }))
      out.emplace_back(best, want);
  }
  return out;
}

bool isLeftoverName(std::string_view name) {
  // "x.tmp-12" qualifies; ".tmp-12", "x.tmp-" and "x.tmp-1a" do not.
  for (std::string_view mark : {std::string_view(".removing-"), std::string_view(".tmp-")}) {
    const size_t at = name.rfind(mark);
    if (at == std::string_view::npos || at == 0) continue;
    const std::string_view digits = name.substr(at + mark.size());
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace tamsel::app
