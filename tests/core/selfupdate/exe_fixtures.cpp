/*
 * Builds minimal little-endian executable images in memory for the self-update tests. makePe
 * writes MZ, the PE offset at byte 60, and a signature with machine field at that offset. Only
 * when a version is asked for does it add COFF and PE32+ headers, one .rsrc section and a resource
 * tree ending in a version block. makeElf writes an ELF identification and header with one
 * program-header entry. For 64-bit images of at least 512 bytes with a version note, it fills that
 * entry as a note segment. All writes go through put16, which does no bounds checking, so each
 * builder sizes its buffer before writing.
 */
#include "exe_fixtures.h"

#include <cstdio>
#include <cstring>

#include "core/selfupdate/exe_check.h"
#include "platform/exe_version.h"

namespace tamsel::test {
namespace {

// Writes the low byte first. put32 and put64 split their value into halves and reuse this, so
// every field is little-endian.
void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v & 0xffff));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string makePe(const PeSpec& spec) {
  // At least 64 bytes, so the four-byte PE offset at byte 60 always fits.
  std::string b(std::max<size_t>(spec.size, 64), '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 60, spec.peOffset);
  const size_t pe = spec.peOffset;
  // The signature and machine are written only if all six bytes fit. Otherwise the image keeps
  // just MZ and the offset, which the "past the end" test relies on.
  if (pe + 6 <= b.size()) {
    std::memcpy(&b[pe], "PE\0\0", 4);
    put16(b, pe + 4, spec.machine);
  }
  if (spec.version.empty()) return b;

  // COFF header, a PE32+ optional header with 16 data directories, one ".rsrc" section at file
  // offset 0x200 mapped at 0x1000.
  const size_t optAt = pe + 24;
  // 112 fixed bytes plus 16 data directories of 8 bytes gives 240; the section header follows
  // directly.
  const uint16_t optSize = 112 + 16 * 8;
  const size_t sectionAt = optAt + optSize;
  const uint32_t rawAt = 0x200, rva = 0x1000, resSize = 0x100;
  // Grows the image to 0x300 bytes so the resource block fits whatever spec.size asked for.
  b.resize(std::max<size_t>(b.size(), rawAt + resSize), '\0');
  put16(b, pe + 6, 1);
  put16(b, pe + 20, optSize);
  put16(b, optAt, 0x20b);
  put32(b, optAt + 108, 16);
  // The data directory at index 2 (8 bytes each) gets the resource RVA and size.
  put32(b, optAt + 112 + 2 * 8, rva);
  put32(b, optAt + 112 + 2 * 8 + 4, resSize);
  std::memcpy(&b[sectionAt], ".rsrc", 5);
  put32(b, sectionAt + 8, resSize);
  put32(b, sectionAt + 12, rva);
  put32(b, sectionAt + 16, resSize);
  put32(b, sectionAt + 20, rawAt);

  // Resource tree: type 16 → name 1 → language 0x409 → data entry → VS_VERSIONINFO.
  const size_t r = rawAt;
  // Each directory node stores one id entry: count at +14, id at +16, target at +20. The high bit
  // marks a subdirectory, so only the final entry at 0x48 is a plain data entry.
  put16(b, r + 14, 1);
  put32(b, r + 16, 16);
  put32(b, r + 20, 0x80000000u | 0x18);
  put16(b, r + 0x18 + 14, 1);
  put32(b, r + 0x18 + 16, 1);
  put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
  put16(b, r + 0x30 + 14, 1);
  put32(b, r + 0x30 + 16, 0x409);
  put32(b, r + 0x30 + 20, 0x48);
  // The data entry's RVA, rva+0x58, maps through the section back to file offset rawAt+0x58, where
  // the 92-byte version block sits.
  put32(b, r + 0x48, rva + 0x58);
  put32(b, r + 0x48 + 4, 92);
  const size_t v = r + 0x58;
  put16(b, v, 92);
  put16(b, v + 2, 52);
  const char16_t* key = u"VS_VERSION_INFO";
  for (size_t i = 0; key[i]; ++i) put16(b, v + 6 + 2 * i, key[i]);
  unsigned n[4] = {0, 0, 0, 0};
  std::sscanf(spec.version.c_str(), "%u.%u.%u.%u", &n[0], &n[1], &n[2], &n[3]);
  put32(b, v + 40, 0xFEEF04BDu);
  put32(b, v + 44, 0x10000);
  put32(b, v + 48, (n[0] << 16) | n[1]);
  put32(b, v + 52, (n[2] << 16) | n[3]);
  return b;
}

std::string makeElf(const ElfSpec& spec) {
  const bool is64 = spec.elfClass == 2;
  std::string b(std::max<size_t>(spec.size, 64), '\0');
  std::memcpy(&b[0],
              "\x7f"
              "ELF",
              4);
  b[4] = static_cast<char>(spec.elfClass);
  b[5] = 1;  // little-endian
  b[6] = 1;
  put16(b, 16, spec.type);
  // A machine of 0 means the host's own value.
  put16(b, 18, spec.machine ? spec.machine : selfupdate::hostElfMachine());
  put32(b, 20, 1);
  // The header is 64 or 52 bytes by class, and the program-header table starts right after it.
  const size_t phoff = is64 ? 64 : 52;
  const size_t phentsize = is64 ? 56 : 32;
  if (is64) {
    put64(b, 32, phoff);
    put16(b, 52, 64);
    put16(b, 54, static_cast<uint16_t>(phentsize));
    put16(b, 56, 1);
  } else {
    put32(b, 28, static_cast<uint32_t>(phoff));
    put16(b, 40, 52);
    put16(b, 42, static_cast<uint16_t>(phentsize));
    put16(b, 44, 1);
  }
  if (!is64 || spec.versionNote.empty() || b.size() < 512) return b;

  // One PT_NOTE segment holding the client's version note at offset 256.
  const std::string owner = platform::kVersionNoteOwner;
  const size_t noteAt = 256;
  auto align4 = [](size_t x) { return (x + 3) & ~size_t{3}; };
  // Note layout is name size, desc size, type, then name and desc, each padded to 4 bytes. A
  // five-character version such as "1.1.4" has desc size 6, padded to 8.
  put32(b, noteAt, static_cast<uint32_t>(owner.size() + 1));
  put32(b, noteAt + 4, static_cast<uint32_t>(spec.versionNote.size() + 1));
  put32(b, noteAt + 8, platform::kVersionNoteType);
  std::memcpy(&b[noteAt + 12], owner.data(), owner.size());
  const size_t descAt = noteAt + 12 + align4(owner.size() + 1);
  std::memcpy(&b[descAt], spec.versionNote.data(), spec.versionNote.size());
  // Spans from the note start to the end of the padded desc, and is used as both the file size and
  // the memory size.
  const size_t noteSize = descAt + align4(spec.versionNote.size() + 1) - noteAt;
  put32(b, phoff, 4);  // PT_NOTE
  put64(b, phoff + 8, noteAt);
  put64(b, phoff + 32, noteSize);
  put64(b, phoff + 40, noteSize);
  return b;
}

}  // namespace tamsel::test
