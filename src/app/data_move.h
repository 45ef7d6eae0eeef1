// Moving the data directory: the path rules for a new location and the folder operations that carry
// the contents over. Plain functions on folders; safe from any thread (callers do not move the same
// folder twice at once).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace tamsel::app {

// Lexically cleaned: "." elements, resolvable ".." elements, duplicate and trailing separators go.
// On Windows forward slashes also become backslashes. Empty stays empty.
std::string normalizeDataDir(std::string_view path);

// Checks a requested data directory against the current one and returns the normalised new path,
// or the user-facing refusal. Both are compared where they really are: absolute, links resolved,
// names by the file system's rule (letter case ignored on Windows), and an existing folder also by
// its identity, so no other name of the current folder or of a folder inside it gets through.
Result<std::string> checkNewDataDir(std::string_view requested, std::string_view current);

// `path` with its leading `from` replaced by `to`, element by element (names compared by the file
// system's rule); nothing when `path` is not `from` or inside it.
std::optional<std::filesystem::path> rebasePath(const std::filesystem::path& path, const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// An entry migrateDir carried over: renamed, or copied (its source then stays in place).
struct CarriedEntry {
  std::string name;
  bool copied = false;
  bool operator==(const CarriedEntry&) const = default;
};

// Carries every entry directly inside `from` over to `to`, in name order, renaming it or, where
// that is impossible, copying it. An entry whose name already exists in `to` is left where it is.
// Stops at the first failure ("迁移 %s 失败：…"). Every entry it touched, the failed one included, is
// appended to `carried`, so that undoMigration can put things back.
Status migrateDir(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::vector<CarriedEntry>* carried = nullptr);

// Puts back what migrateDir carried, last first: renamed entries go back to `from`, copies are
// removed from `to`. Tries every entry and returns the first failure.
Status undoMigration(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::vector<CarriedEntry>& carried);

// Renames `source` to `target`; when that is impossible (another file system, a file in use) the tree
// is copied instead and the source left in place.
Status moveOrCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies a file or a folder tree. Files are created or truncated and get the source's permission
// bits, as folders do; symbolic links are copied as links, never followed; times are not kept.
// Other kinds of file (pipes, devices) are refused.
Status copyTree(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tamsel::app
