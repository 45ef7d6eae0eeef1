// Structural checks of a downloaded client executable and the reading of its file version, from
// the file alone. The PE checks and the PE version-resource reader are portable code used on every
// system; the running client on POSIX is an ELF file, so there VerifyExecutable checks a plausible
// ELF executable for this machine and FileVersion also reads the version note the build embeds.
// Pure file reading; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/common/error.h"

namespace tamsel::selfupdate {

inline constexpr int64_t kMinExeBytes = 1024;
inline constexpr uint16_t kPeMachineAmd64 = 0x8664;
inline constexpr uint16_t kPeMachineI386 = 0x14C;

// A Windows program for x86-64 or x86: size, "MZ", PE header offset, "PE\0\0", machine.
Status verifyPeExecutable(const std::filesystem::path& path);

// An ELF executable (or position-independent executable) of `machine` (an EM_* value), of the
// word size and byte order this client was built for.
Status verifyElfExecutable(const std::filesystem::path& path, uint16_t machine);

// The ELF machine value of the running build.
uint16_t hostElfMachine();

// The check for the executable format the running client has.
Status VerifyExecutable(const std::filesystem::path& path);

// The fixed file version of a PE file's version resource as "a.b.c.d"; "" when the file has none or
// is not a readable PE file.
std::string peFileVersion(const std::filesystem::path& path);

// The file version of a client executable: the PE version resource for a PE file, otherwise the
// build's embedded version note; "" when there is none.
std::string FileVersion(const std::filesystem::path& path);

}  // namespace tamsel::selfupdate
