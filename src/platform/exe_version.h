// Reads the client version that a build embeds in its executable, from the file alone, so that an
// update can compare a downloaded client with the running one before starting it. Windows: the fixed
// file version of the version resource (four numbers; trailing ".0" parts kept as written). POSIX:
// the ELF note of owner "Tamsel", type 1, whose descriptor is the version text. Pure file reading;
// safe from any thread.
#pragma once

#include <string>

#include "core/common/error.h"

namespace tamsel::platform {

inline constexpr const char* kVersionNoteOwner = "Tamsel";
inline constexpr unsigned kVersionNoteType = 1;

// The version text, or an error naming what is wrong with the file.
Result<std::string> readExecutableVersion(const std::string& path);

}  // namespace tamsel::platform
