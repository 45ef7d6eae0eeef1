// The client version, embedded where it can be read back from the executable file alone (see
// platform/exe_version.h). On Windows the version resource carries it instead.
#include <cstdint>

#ifndef TAMSEL_VERSION
#error "TAMSEL_VERSION must be defined by the build"
#endif

#if defined(__ELF__)
namespace {

struct VersionNote {
  uint32_t namesz;
  uint32_t descsz;
  uint32_t type;
  char name[8];                                     // "Tamsel\0", padded to 4
  char desc[(sizeof(TAMSEL_VERSION) + 3) & ~3u];    // the version text with its terminator, padded
};

// The section name starts with ".note" so the assembler gives it the note type and the linker
// keeps it in a note segment as well.
[[gnu::used, gnu::section(".note.tamsel.version"), gnu::aligned(4)]]
const VersionNote kVersionNote = {7, sizeof(TAMSEL_VERSION), 1, "Tamsel", TAMSEL_VERSION};

}  // namespace
#endif
