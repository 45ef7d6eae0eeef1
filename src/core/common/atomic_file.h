// Whole-file writes that never leave a half-written file: the data goes to a temporary sibling,
// is flushed to disk and renamed over the target. On failure the target is untouched and the
// temporary file removed. Safe to call from any thread; callers serialise writes to one path.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "core/common/error.h"

namespace tamsel {

Status writeFileAtomic(const std::filesystem::path& target, std::string_view data, mode_t mode = 0644);

// Reads a whole file.
Result<std::string> readFile(const std::filesystem::path& file);

// Creates a folder and its parents with permissions 0755.
Status makeDirs(const std::filesystem::path& dir);

}  // namespace tamsel
