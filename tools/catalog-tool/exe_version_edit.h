// Rewrites the version a client executable carries, so that a maker (and the tests) can turn one
// build's output into a "newer" client without building again. Only the version note the build
// embeds in an ELF client is touched: the same note, the same size, the new text padded with NULs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::tools {

// Replaces the text of the version note in the ELF image `elf`. Refused when the image is not a
// 64-bit little-endian ELF file, carries no version note, or the new text (with its terminating
// NUL) does not fit in the note's descriptor. Every copy of the note (section and segment views
// of the same bytes, or several notes) is rewritten.
Status setVersionNote(std::string& elf, std::string_view version);

// Writes a copy of the executable `input` whose version note says `version` to `output`
// (executable, written whole through a temporary sibling), then reads the version back from the
// written file the way the client does. Nothing is left at `output` when any step fails.
Status writeExecutableWithVersion(const std::filesystem::path& input, std::string_view version,
                                  const std::filesystem::path& output);

}  // namespace tamsel::tools
