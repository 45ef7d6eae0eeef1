// Moving the data directory: the path rules for a new location and the folder operations that carry
// the contents over. Plain functions on folders; safe from any thread (callers do not move the same
// folder twice at once).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::app {

// Lexically cleaned: "." elements, resolvable ".." elements, duplicate and trailing separators go.
// On Windows forward slashes also become backslashes. Empty stays empty.
std::string normalizeDataDir(std::string_view path);

// Checks a requested data directory against the current one (texts compared exactly, letter case
// included) and returns the normalised new path, or the user-facing refusal.
Result<std::string> checkNewDataDir(std::string_view requested, std::string_view current);

// Carries every entry directly inside `from` over to `to`, in name order. An entry whose name
// already exists in `to` is left where it is. Stops at the first failure ("迁移 %s 失败：…");
// entries handled before it stay where they were put.
Status migrateDir(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `source` to `target`; when that is impossible (another file system, a file in use) the tree
// is copied instead and the source left in place.
Status moveOrCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies a file or a folder tree. Files are created or truncated; times and attributes are not kept.
Status copyTree(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tamsel::app
