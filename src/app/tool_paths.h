// Path rules of the install and launch flows: the start-file search inside an unpacked tool, the
// file test, environment expansion of configured paths, and the "inside the tools folder" test that
// guards every folder deletion. Pure functions over the file system; safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::app {

// True when the path can be examined and is not a folder.
bool fileExists(const std::filesystem::path& path);

// Replaces %NAME%, ${NAME} and $NAME (and the one-character special names) with environment values.
std::string expandPath(std::string_view text);

// A path from the catalog ("bin/tool.exe", "bin\\tool.exe") with native separators, joined to `base`.
std::filesystem::path joinCatalogPath(const std::filesystem::path& base, std::string_view relative);

// Finds the file that starts a tool inside its unpacked folder.
Result<std::filesystem::path> resolveEntry(const std::filesystem::path& target, std::string_view entry);

// Lexically cleaned path without a trailing separator.
std::filesystem::path cleanPath(const std::filesystem::path& p);

// True when `dir` lies strictly inside `toolsDir` (lexically): the only folders the client deletes.
bool insideToolsDir(const std::filesystem::path& toolsDir, const std::filesystem::path& dir);

// A sibling name for a folder on its way out ("<folder>.removing-<nanoseconds>"); start-up removes
// such folders, and the unpacking's own "<target>.tmp-<nanoseconds>" ones, from the tools folder.
std::filesystem::path leftoverName(const std::filesystem::path& folder);
bool isLeftoverName(std::string_view name);
// Such folders directly inside the tools folder.
std::vector<std::filesystem::path> leftoverFolders(const std::filesystem::path& toolsDir);

// Folders moved aside before their row changed (an uninstall, the replacement of a reinstalled
// version, an update's previous version) whose process ended before the row did: for every folder in
// `named` (the folders the rows name) that no longer exists, the newest "<folder>.removing-<n>" among
// `leftovers`, as {leftover, folder}. Moving those back makes the row right again; the rest go.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> foldersToPutBack(
    const std::vector<std::filesystem::path>& leftovers, const std::vector<std::filesystem::path>& named);

}  // namespace tamsel::app
