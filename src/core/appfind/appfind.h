// The program finder: given a program's file name and some hints, where are executables of that
// name on this machine, best first? It looks in folders the caller already knows, in the uninstall
// entries the system keeps (registry keys on Windows, application menu entries elsewhere), and in a
// bounded walk of the usual install roots, scores every hit, drops duplicates and returns the best.
//
// Threads: nothing here keeps state; any number of searches may run at once on different threads.
// Every search blocks its caller for up to about its budget (plus the uninstall-entry part, which
// has time limits of its own), so callers run it off the user-interface thread. Nothing reports
// errors: folders and entries that cannot be read are passed over.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installed_programs.h"

namespace tamsel::appfind {

// One candidate.
struct Result {
  std::string Path;    // the executable found
  std::string Source;  // where it was found, as a label for users
  std::string Dir;     // the folder holding it
  int score = 0;       // lower is better

  bool operator==(const Result&) const = default;
};

// What to look for. Every field may be empty or zero.
struct Query {
  std::string name;                     // file name, compared without regard to case
  std::string keyword;                  // a word expected in the display name or the path
  std::vector<std::string> knownDirs;   // looked in first
  std::vector<std::string> roots;       // walked; empty means SearchRoots()
  int maxDepth = 0;                     // 0 or less: 4
  std::chrono::milliseconds budget{0};  // whole search; 0 or less: 8 s
  // Never searched: a walk does not enter these folders and uninstall-entry or root hits inside them
  // are dropped (the client's own tools folder, whose programs belong to other tools). Known folders
  // are the caller's own choice and are exempt. The system's trash is always off limits.
  std::vector<std::string> offLimits;
};

// The uninstall entries come from the platform layer; tests hand the finder a source of their own.
using UninstallEntry = platform::UninstallEntry;
using UninstallSource = platform::UninstallSource;
using platform::systemUninstallSource;

namespace detail {
class OffLimits;
}

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;

class Finder {
 public:
  // `now` measures budgets and deadlines; the steady clock when empty. A stop request ends the
  // search as a passed deadline would (shut-down uses it).
  explicit Finder(std::shared_ptr<const UninstallSource> source = systemUninstallSource(), Clock now = {},
                  std::stop_token stop = {});

  // The ranked candidates, at most `limit` (0 or less: 8), best first; empty when the name is blank.
  std::vector<Result> Candidates(const Query& query, int limit) const;

  // Hits from the uninstall entries, in scan order, unsorted and with their base scores. Entries that
  // share a folder (most menu entries name /usr/bin) have it searched once.
  std::vector<Result> registryHits(std::string_view name, std::string_view keyword, int limit) const;

  // Files named `name` (any case) in `dir`: first the direct check of dir + name, whatever the
  // deadline; else a depth-first walk in name order, not following links and skipping excluded
  // folders, entering folders down to `depth` levels below `dir`. Stops at `cap` hits or at the
  // deadline.
  std::vector<std::string> collectInDir(std::string_view dir, std::string_view name, int depth, TimePoint deadline,
                                        int cap) const;

 private:
  std::vector<std::string> collectInDir(std::string_view dir, std::string_view name, int depth, TimePoint deadline,
                                        int cap, const detail::OffLimits& offLimits) const;
  std::vector<Result> registryHits(std::string_view name, std::string_view keyword, int limit,
                                   const detail::OffLimits& offLimits) const;

  TimePoint now() const;
  bool expired(TimePoint deadline) const;

  std::shared_ptr<const UninstallSource> source_;
  Clock now_;
  std::stop_token stop_;
};

// Candidates with the system's uninstall source and the steady clock.
std::vector<Result> Candidates(const Query& query, int limit);

// The default roots, in order, each an existing folder, without duplicates.
std::vector<std::string> SearchRoots();
// The same rule over a given list of candidate folders (blank and missing ones dropped, later
// duplicates by cleaned lower-cased path dropped, the first kept as written).
std::vector<std::string> existingUniqueDirs(const std::vector<std::string>& candidates);

// The label under which hits in a root are shown ("Program Files", "用户程序目录", ...).
std::string rootLabel(std::string_view root);

// An uninstall entry's program path ("C:\x\app.exe,0" → "C:\x\app.exe"); empty unless it names a
// program (".exe", or here also an executable file).
std::string cleanExePath(std::string_view text);
// An uninstall entry's folder (a program path gives its folder); empty unless an existing folder.
std::string cleanDir(std::string_view text);

// True when `path` ends in ".exe" (any case), or, here, names a file with an execute bit.
bool looksLikeProgram(const std::string& path);

// True for the 16 folder names that a walk never enters (compared whole, without regard to case).
bool excludedDirName(std::string_view name);

// Lexically cleaned, lower-cased path: the identity of a result.
std::string pathKey(std::string_view path);

}  // namespace tamsel::appfind
