// Reads the client version that a build embeds in its executable, from the file alone, so that an
// update can compare a downloaded client with the running one before starting it. Windows: the fixed
// file version of the version resource (four numbers; trailing ".0" parts kept as written). POSIX:
// the ELF note of owner "Tamsel", type 1, whose descriptor is the version text. Pure file reading;
// safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace tamsel::platform {

inline constexpr const char* kVersionNoteOwner = "Tamsel";
inline constexpr unsigned kVersionNoteType = 1;

// The version text, or an error naming what is wrong with the file.
Result<std::string> readExecutableVersion(const std::string& path);

// The file format of the programs this system runs (and so of the client's own executable).
enum class ExecutableFormat { Pe, Elf };
ExecutableFormat executableFormat();

// ELF systems: the descriptors of our version notes in one note area (a note section or segment, in
// a file or in memory), as offsets from the area's start and declared sizes, in order. A malformed
// area ends the walk. Shared by the file reader, the running client and the maker's version edit.
struct VersionNoteDesc {
  size_t offset;
  size_t size;
};
std::vector<VersionNoteDesc> findVersionNotes(std::string_view area);

}  // namespace tamsel::platform
