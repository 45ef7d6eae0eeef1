// Small executables built in memory for the self-update tests: just enough structure for the format
// checks and the version readers, nothing that runs.
#pragma once

#include <cstdint>
#include <string>

namespace tamsel::test {

struct PeSpec {
  uint16_t machine = 0x8664;
  uint32_t peOffset = 0x80;  // value written at byte 60
  size_t size = 2048;        // whole file, padded with zeros
  std::string version;       // "a.b.c.d" puts a version resource in; "" leaves it out
};
std::string makePe(const PeSpec& spec);

struct ElfSpec {
  uint16_t machine = 0;  // 0: the machine these tests run on
  uint8_t elfClass = 2;  // 1: 32-bit, 2: 64-bit
  uint16_t type = 3;     // ET_DYN, as position-independent executables are
  size_t size = 2048;
  std::string versionNote;  // "" leaves the note out
};
std::string makeElf(const ElfSpec& spec);

}  // namespace tamsel::test
