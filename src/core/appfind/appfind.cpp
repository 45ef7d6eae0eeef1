/*
 * Finds where a program with a given file name lives by collecting candidate paths from three
 * sources, scoring them (lower ranks first) and ranking them. `Candidates` looks a few levels into
 * the query's known folders. It then asks each uninstall entry for its icon, install folder or
 * uninstaller folder. Last, it walks the search roots depth-first until enough hits are collected,
 * the budget runs out or the stop token fires. Duplicate paths keep their lowest score, a keyword
 * in the path lowers it further, and the list is sorted and cut to the limit. One `OffLimits`,
 * built from the query's folders and the platform's, is shared by the registry and root phases.
 */
#include "core/appfind/appfind.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/common/text.h"
#include "platform/file_identity.h"
#include "platform/installed_programs.h"

namespace tamsel::appfind {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Defaults used when the query gives no limit, depth or time budget.
constexpr int kDefaultLimit = 8;
constexpr int kDefaultDepth = 4;
constexpr auto kDefaultBudget = 8s;
// Each known folder is searched two levels deep and yields at most two hits.
constexpr int kKnownDirDepth = 2;
constexpr int kKnownDirHits = 2;
// A root yields up to six hits, and no new root is started once 60 candidates are collected.
constexpr int kRootHits = 6;
constexpr size_t kRootPhaseStop = 60;
// Each folder named by an uninstall entry gets its own three-second deadline, separate from the
// query's budget.
constexpr auto kEntryFolderTime = 3s;
// Subtracted from the score of a path that contains the keyword.
constexpr int kKeywordBonus = 20;

// Folder names a walk never enters, compared ignoring ASCII case at any depth: every folder called
// "cache" is skipped, wherever it lies.
constexpr std::array<std::string_view, 16> kExcluded = {
    "windows", "winsxs", "$recycle.bin", "system volume information", "windowsapps", "node_modules",
    ".git",    ".svn",   "temp",         "tmp",                       "cache",       "installer",
    "assembly", "microsoft", "windows defender", "packages"};

// Catalog and registry texts use either separator; on POSIX a backslash is an ordinary character
// in a file name, but the finder's texts come from Windows-shaped data as often as not.
bool isSep(char c) { return c == '/' || c == '\\'; }

// The system's own separator ("\\" on Windows, where "/" is one too).
constexpr char kSep = static_cast<char>(fs::path::preferred_separator);

// Unlike `isSep`, this treats a backslash as a name character on POSIX, where `kSep` is '/'.
bool isNativeSep(char c) { return c == '/' || c == kSep; }

// Everything after the last native separator, or the whole text when there is none: "/opt/x/app"
// gives "app".
std::string_view lastElement(std::string_view text) {
  size_t i = text.size();
  while (i > 0 && !isNativeSep(text[i - 1])) --i;
  return text.substr(i);
}

// The text before the last separator; empty when there is none (a bare file name).
std::string parentText(std::string_view text) {
  // Worked on POSIX: "/usr/bin/x" gives "/usr/bin", "/x" gives "/" and "x" gives "".
  size_t i = text.size();
  while (i > 0 && !isNativeSep(text[i - 1])) --i;
  if (i == 0) return {};
  if (i == 1) return std::string(text.substr(0, 1));  // the root itself
  return std::string(text.substr(0, i - 1));
}

// The dot must lie in the last element, found with either separator: "dir.v2/app" has no
// extension. The comparison ignores ASCII case, so ".EXE" counts.
bool hasExeExtension(std::string_view text) {
  size_t sep = text.size();
  while (sep > 0 && !isSep(text[sep - 1])) --sep;
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot < sep) return false;
  return equalFoldAscii(text.substr(dot), ".exe");
}

std::string_view trimQuotesAndBlanks(std::string_view text) {
  // Any number of quotes are stripped from each end, along with the blanks around them.
  text = trimSpace(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return trimSpace(text);
}

// Anything that exists and is not a directory counts as a file; an error on the status call counts
// as no file.
bool isFile(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool isDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Lexically cleaned, native separators, no trailing separator (except for a root).
std::string cleanText(std::string_view path) {
  // Trailing separators are dropped except for a bare "/" and a three-character drive root such as
  // "C:\\". "a/b/../c/" becomes "a/c".
  std::string out = fs::path(std::string(path)).lexically_normal().make_preferred().string();
  while (out.size() > 1 && isNativeSep(out.back()) && !(out.size() == 3 && out[1] == ':')) out.pop_back();
  return out;
}

// Counts separators in the hit's path relative to the root, which is the number of folders between
// them: "/opt/x/bin/app" under "/opt" gives 2. A file directly in the root gives 0.
int separatorsBelow(const std::string& root, const std::string& hit) {
  std::error_code ec;
  fs::path rel = fs::path(hit).lexically_relative(fs::path(cleanText(root)));
  std::string text = rel.string();
  if (text.empty() || text == ".") return 0;
  return static_cast<int>(std::count_if(text.begin(), text.end(), isNativeSep));
}

}  // namespace

namespace detail {

// Folders a search stays out of. A folder is recognised by its path as given, by its resolved path,
// and, when a walk reaches it under another name (through a linked parent, say), by its identity;
// only folders with the same last name are ever compared, so a walk pays nothing for the others.
class OffLimits {
 public:
  // The query's folders are added first, then the platform's own.
  explicit OffLimits(const std::vector<std::string>& folders) {
    for (const std::string& f : folders) add(f);
    for (const std::string& f : platform::offLimitFolders()) add(f);
  }

  // A folder that a walk is about to enter; `name` is its last element.
  bool isFolder(const std::string& path, std::string_view name) const {
    // Only entries with the same last name, case-folded, go on to the key comparison and then,
    // failing that, to an identity lookup, so most folders cost one name compare per entry.
    for (const Entry& e : entries_) {
      if (!equalFoldAscii(name, e.name)) continue;
      const std::string key = pathKey(path);
      if (key == e.key || key == e.resolvedKey) return true;
      if (e.identity && platform::fileIdentity(path) == e.identity) return true;
    }
    return false;
  }

  // True when `path` is one of the folders or lies inside one.
  bool contains(const std::string& path) const {
    // Compares by prefix, unlike `isFolder`, and never by identity. The raw key is checked against
    // both stored keys; the resolved key is checked only against the resolved one.
    if (entries_.empty()) return false;
    const std::string key = pathKey(path);
    const std::string resolved = resolvedKey(path);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return within(key, e.key) || within(key, e.resolvedKey) || within(resolved, e.resolvedKey);
    });
  }

 private:
  struct Entry {
    std::string name;
    std::string key;
    std::string resolvedKey;
    std::optional<platform::FileIdentity> identity;
  };

  // Texts that are blank after trimming, or that have no last element, are dropped. The identity
  // is read once, here.
  void add(std::string_view folder) {
    folder = trimSpace(folder);
    if (folder.empty()) return;
    Entry e;
    e.key = pathKey(folder);
    e.name = std::string(lastElement(e.key));
    if (e.name.empty()) return;  // a whole drive or "/" is never off limits
    e.resolvedKey = resolvedKey(std::string(folder));
    e.identity = platform::fileIdentity(std::string(folder));
    entries_.push_back(std::move(e));
  }

  static std::string resolvedKey(const std::string& path) {
    std::error_code ec;
    // `weakly_canonical` resolves the existing part of the path. On error the key is empty, which
    // `within` never matches.
    fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    return ec ? std::string() : pathKey(resolved.string());
  }

  // Worked: "/opt/ab" is not within "/opt/a", because the next character is not a separator. A
  // folder key that ends in a separator, such as a root kept by `cleanText`, matches any longer
  // key with its prefix.
  static bool within(const std::string& key, const std::string& folder) {
    if (key.empty() || folder.empty() || key.size() < folder.size()) return false;
    if (key.compare(0, folder.size(), folder) != 0) return false;
    return key.size() == folder.size() || isNativeSep(key[folder.size()]) || isNativeSep(folder.back());
  }

  std::vector<Entry> entries_;
};

}  // namespace detail

namespace {

// The depth-first walk of collectInDir.
class Walk {
 public:
  // `expired_` and `offLimits_` are held by reference, so both must outlive `run`; `collectInDir`
  // keeps them in its own frame or its caller's.
  Walk(std::string_view name, int depth, TimePoint deadline, int cap, const std::function<bool(TimePoint)>& expired,
       const detail::OffLimits& offLimits)
      : name_(name), depth_(depth), deadline_(deadline), cap_(cap), expired_(expired), offLimits_(offLimits) {}

  std::vector<std::string> run(const std::string& start) {
    visit(start, 0);
    return std::move(hits_);
  }

 private:
  // `level` counts the folders between the start folder and `folder` (0 for the start folder).
  void visit(const std::string& folder, int level) {
    // A folder that cannot be listed is skipped silently. Sorting by name makes the walk order,
    // and so which hits fill the cap, repeatable.
    std::vector<platform::FolderEntry> entries;
    if (!platform::listFolder(folder, entries)) return;
    std::sort(entries.begin(), entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    for (platform::FolderEntry& e : entries) {
      // Once `done_` is set, each enclosing level returns at its next entry, so the whole walk
      // unwinds.
      if (done_) return;
      // Time and stop are checked once per entry, files included.
      if (expired_(deadline_)) {
        done_ = true;
        return;
      }
      if (e.dir) {
        // A folder `level` levels down has `level` separators in its path relative to the start.
        if (level < depth_ && !excludedDirName(e.name)) {
          std::string sub = join(folder, e.name);
          if (!offLimits_.isFolder(sub, e.name)) visit(sub, level + 1);
        }
      } else if (equalFoldAscii(e.name, name_)) {
        hits_.push_back(join(folder, e.name));
        // Reaching the cap ends the whole walk, not just this folder.
        if (static_cast<int>(hits_.size()) >= cap_) {
          done_ = true;
          return;
        }
      }
    }
  }

  static std::string join(const std::string& folder, const std::string& name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    // A separator is added unless the folder already ends in one, such as a root.
    if (path.empty() || !isNativeSep(path.back())) path += kSep;
    path += name;
    return path;
  }

  std::string_view name_;
  int depth_;
  TimePoint deadline_;
  int cap_;
  const std::function<bool(TimePoint)>& expired_;
  const detail::OffLimits& offLimits_;
  std::vector<std::string> hits_;
  bool done_ = false;
};

}  // namespace

bool excludedDirName(std::string_view name) {
  return std::any_of(kExcluded.begin(), kExcluded.end(), [&](std::string_view x) { return equalFoldAscii(name, x); });
}

// Cleaned and ASCII-lowered, so keys ignore separator form and ASCII case; non-ASCII letters keep
// their case.
std::string pathKey(std::string_view path) { return toLowerAscii(cleanText(path)); }

std::string cleanExePath(std::string_view text) {
  text = trimSpace(text);
  // "app.exe,0" and "app.exe,-101": an icon index after the program.
  if (size_t comma = text.rfind(','); comma != std::string_view::npos && comma != 0) {
    std::string_view tail = trimSpace(text.substr(comma + 1));
    const bool index = tail.empty() || tail.front() == '-' ||
                       std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (index) text = text.substr(0, comma);
  }
  std::string out(trimQuotesAndBlanks(text));
  if (out.empty()) return {};
  // Text that looks like neither an .exe nor an executable file gives an empty result.
  if (looksLikeProgram(out)) return out;
  return {};
}

std::string cleanDir(std::string_view text) {
  std::string out(trimQuotesAndBlanks(text));
  if (out.empty()) return {};
  // A program path is turned into its folder, and the result must be an existing directory.
  if (looksLikeProgram(out)) out = parentText(out);
  if (out.empty() || !isDir(out)) return {};
  return out;
}

// Order matters. A "Programs" folder whose path contains "local" is tested before any "program
// files" text, and "(x86)" is tested before the plain form. Only "Applications" ignores case;
// "Desktop", "Downloads" and "Documents" must match exactly. A drive root is labelled with the
// root text itself.
std::string rootLabel(std::string_view root) {
  std::string_view trimmed = root;
  while (!trimmed.empty() && isSep(trimmed.back())) trimmed.remove_suffix(1);
  size_t i = trimmed.size();
  while (i > 0 && !isSep(trimmed[i - 1])) --i;
  std::string_view last = trimmed.substr(i);
  if (last.size() == 2 && last[1] == ':') last = {};  // "C:\" is a drive root
  const std::string lower = toLowerAscii(root);
  if (equalFoldAscii(last, "Programs") && lower.find("local") != std::string::npos) return "用户程序目录";
  if (lower.find("program files (x86)") != std::string::npos) return "Program Files (x86)";
  if (lower.find("program files") != std::string::npos) return "Program Files";
  if (equalFoldAscii(last, "Applications")) return "应用程序目录";
  if (last == "Desktop") return "桌面";
  if (last == "Downloads") return "下载目录";
  if (last == "Documents") return "文档";
  if (last.empty()) return std::string(root);
  return std::string(last);
}

// Keeps the first spelling of each folder, in input order. Blank texts and missing folders are
// dropped.
std::vector<std::string> existingUniqueDirs(const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  std::vector<std::string> keys;
  for (const std::string& c : candidates) {
    std::string dir(trimSpace(c));
    if (dir.empty() || !isDir(dir)) continue;
    std::string key = pathKey(dir);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    out.push_back(std::move(dir));
  }
  return out;
}

std::vector<std::string> SearchRoots() { return existingUniqueDirs(platform::installRootCandidates()); }

bool looksLikeProgram(const std::string& path) { return hasExeExtension(path) || platform::isExecutableFile(path); }

// Without a clock, the steady clock is used.
Finder::Finder(std::shared_ptr<const UninstallSource> source, Clock now, std::stop_token stop)
    : source_(std::move(source)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      stop_(std::move(stop)) {}

TimePoint Finder::now() const { return now_(); }

// A stop request counts as an expired deadline, so every walk and phase ends at its next check.
bool Finder::expired(TimePoint deadline) const { return stop_.stop_requested() || now_() >= deadline; }

std::vector<std::string> Finder::collectInDir(std::string_view dir, std::string_view name, int depth,
                                              TimePoint deadline, int cap) const {
  return collectInDir(dir, name, depth, deadline, cap, detail::OffLimits({}));
}

std::vector<std::string> Finder::collectInDir(std::string_view dir, std::string_view name, int depth,
                                              TimePoint deadline, int cap, const detail::OffLimits& offLimits) const {
  // The file directly under `dir` is returned alone, without a walk and even at depth 0. Otherwise
  // depth 0 finds nothing. The emptiness check makes `back()` safe.
  if (trimSpace(dir).empty() || cap <= 0) return {};
  std::string direct(dir);
  if (!isNativeSep(direct.back())) direct += kSep;
  direct += name;
  if (isFile(direct)) return {direct};
  if (depth <= 0) return {};
  // Wrapped once here because the walk holds the function by reference.
  const std::function<bool(TimePoint)> expired = [this](TimePoint d) { return this->expired(d); };
  return Walk(name, depth, deadline, cap, expired, offLimits).run(cleanText(dir));
}

std::vector<Result> Finder::registryHits(std::string_view name, std::string_view keyword, int limit) const {
  return registryHits(name, keyword, limit, detail::OffLimits({}));
}

std::vector<Result> Finder::registryHits(std::string_view name, std::string_view keyword, int limit,
                                         const detail::OffLimits& offLimits) const {
  std::vector<Result> hits;
  const std::string lname = toLowerAscii(trimSpace(name));
  if (lname.empty() || !source_) return hits;
  const std::string lkeyword = toLowerAscii(trimSpace(keyword));
  const std::vector<std::string> labels = source_->labels();
  // Folder key → what its search found (empty: nothing): one walk per folder, however many entries.
  std::unordered_map<std::string, std::string> searched;
  for (size_t k = 0; k < labels.size(); ++k) {
    // Checked per label, so one label's entries can overshoot. A limit of 0 or less stops before
    // the first label, so it yields no registry hits.
    if (hits.size() >= static_cast<size_t>(2 * std::max(limit, 0)) || stop_.stop_requested()) break;
    const std::string& label = labels[k];
    for (const UninstallEntry& e : source_->entries(k)) {
      if (trimSpace(e.DisplayName).empty()) continue;
      // With no keyword every entry matches. A matching entry gets the lower score of each rule's
      // pair: 10 instead of 35 for an icon.
      const bool match = lkeyword.empty() || toLowerAscii(e.DisplayName).find(lkeyword) != std::string::npos;
      // Returns false for an off-limits path, so the caller moves on to the entry's next rule.
      auto add = [&](std::string path, std::string_view kind, int matched, int unmatched) {
        if (offLimits.contains(path)) return false;
        std::string folder = parentText(path);
        hits.push_back({std::move(path), label + std::string(kind), std::move(folder), match ? matched : unmatched});
        return true;
      };
      // The folder and one level below are searched for a single hit. The result, found or not, is
      // cached by folder key, so entries that share a folder do not walk it again.
      auto searchFolder = [&](const std::string& folder) -> std::string {
        auto [it, fresh] = searched.try_emplace(pathKey(folder));
        if (fresh) {
          auto found = collectInDir(folder, lname, 1, now() + kEntryFolderTime, 1, offLimits);
          if (!found.empty()) it->second = std::move(found.front());
        }
        return it->second;
      };

      // A hit that lies off limits leaves the entry's other rules to try.
      if (std::string icon = cleanExePath(e.DisplayIcon);
          !icon.empty() && equalFoldAscii(lastElement(icon), lname) && isFile(icon)) {
        if (add(std::move(icon), "·图标", 10, 35)) continue;
      }
      if (std::string folder = cleanDir(e.InstallLocation); !folder.empty()) {
        if (std::string hit = searchFolder(folder); !hit.empty()) {
          if (add(std::move(hit), "·安装目录", 12, 37)) continue;
        }
      }
      if (std::string uninstaller = cleanExePath(e.UninstallString); !uninstaller.empty()) {
        // A bare file name (no folder) says nothing about where the program lives.
        if (std::string parent = parentText(uninstaller); !parent.empty()) {
          if (std::string folder = cleanDir(parent); !folder.empty()) {
            // The last rule, so whether `add` accepted the hit no longer matters.
            if (std::string hit = searchFolder(folder); !hit.empty()) add(std::move(hit), "·卸载项", 18, 43);
          }
        }
      }
    }
  }
  return hits;
}

std::vector<Result> Finder::Candidates(const Query& query, int limit) const {
  const std::string name(trimSpace(query.name));
  if (name.empty()) return {};
  const auto budget = query.budget.count() > 0 ? query.budget : std::chrono::milliseconds(kDefaultBudget);
  const TimePoint deadline = now() + budget;
  if (limit <= 0) limit = kDefaultLimit;
  const int depth = query.maxDepth > 0 ? query.maxDepth : kDefaultDepth;

  std::vector<Result> all;
  for (const std::string& dir : query.knownDirs) {
    // Known-folder hits score 0, the best possible. They are collected before `OffLimits` is
    // built, so it does not filter them.
    for (std::string& hit : collectInDir(dir, name, kKnownDirDepth, deadline, kKnownDirHits)) {
      std::string folder = parentText(hit);
      all.push_back({std::move(hit), "已知目录", std::move(folder), 0});
    }
  }

  const detail::OffLimits offLimits(query.offLimits);
  for (Result& r : registryHits(name, query.keyword, limit, offLimits)) all.push_back(std::move(r));

  // Without query roots, the platform's candidate folders that exist are used, each once.
  const std::vector<std::string> roots = query.roots.empty() ? SearchRoots() : query.roots;
  for (const std::string& root : roots) {
    // Checked only before each root, so a root can go past 60: with 58 collected, a root adding 6
    // leaves 64.
    if (all.size() >= kRootPhaseStop || expired(deadline)) break;
    // A root inside an off-limits folder is skipped whole.
    if (offLimits.contains(root)) continue;
    const std::string label = rootLabel(root);
    for (std::string& hit : collectInDir(root, name, depth, deadline, kRootHits, offLimits)) {
      // A file directly in the root scores 30 and one folder down scores 31. A registry hit from a
      // non-matching entry (35 for an icon) therefore ranks after root hits up to five folders
      // deep.
      const int score = 30 + separatorsBelow(root, hit);
      std::string folder = parentText(hit);
      all.push_back({std::move(hit), label, std::move(folder), score});
    }
  }

  // Duplicates: the lowest score stays, the first collected on a tie.
  std::vector<Result> unique;
  std::unordered_map<std::string, size_t> seen;
  for (Result& r : all) {
    // Each key maps to its index in `unique`. A lower score replaces the kept entry in place, and
    // the strict comparison keeps the first one collected on a tie.
    auto [it, fresh] = seen.emplace(pathKey(r.Path), unique.size());
    if (fresh) {
      unique.push_back(std::move(r));
    } else if (r.score < unique[it->second].score) {
      unique[it->second] = std::move(r);
    }
  }

  const std::string keyword = toLowerAscii(trimSpace(query.keyword));
  if (!keyword.empty()) {
    // A root hit at 30 whose path contains the keyword drops to 10, tying with a matching entry's
    // icon hit.
    for (Result& r : unique)
      if (toLowerAscii(r.Path).find(keyword) != std::string::npos) r.score -= kKeywordBonus;
  }
  std::sort(unique.begin(), unique.end(), [](const Result& a, const Result& b) {
    if (a.score != b.score) return a.score < b.score;
    // Ties are broken by path bytes, so the order is repeatable.
    return a.Path < b.Path;
  });
  if (unique.size() > static_cast<size_t>(limit)) unique.resize(limit);
  return unique;
}

// Uses a Finder built with its default arguments.
std::vector<Result> Candidates(const Query& query, int limit) { return Finder().Candidates(query, limit); }

}  // namespace tamsel::appfind
