#include "core/selfupdate/version.h"

#include <charconv>
#include <cstddef>
#include <cstring>

#if defined(__ELF__)
#include <elf.h>
#include <link.h>
#endif

#include "core/common/text.h"

namespace tamsel::selfupdate {
namespace {

int64_t readNumber(std::string_view piece) {
  piece = trimSpace(piece);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) return 0;
  return value;
}

#ifndef TAMSEL_VERSION
#error "TAMSEL_VERSION must be defined by the build"
#endif

#if defined(__ELF__)
// Walks the note segments the loader mapped for the main program, looking for the note of owner
// "Tamsel", type 1, the one the shell embeds. Only the main program is looked at: libraries and
// test programs carry no such note and keep the built-in version.
int findVersionNote(dl_phdr_info* info, size_t, void* out) {
  constexpr char kOwner[] = "Tamsel";
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = p + ph.p_memsz;
    const size_t align = ph.p_align == 8 ? 8 : 4;
    auto padded = [align](size_t n) { return (n + align - 1) & ~(align - 1); };
    while (end - p >= static_cast<std::ptrdiff_t>(sizeof(ElfW(Nhdr)))) {
      ElfW(Nhdr) h;
      std::memcpy(&h, p, sizeof h);
      const unsigned char* name = p + sizeof h;
      if (h.n_namesz > static_cast<size_t>(end - name)) break;
      const unsigned char* desc = name + padded(h.n_namesz);
      if (desc > end || h.n_descsz > static_cast<size_t>(end - desc)) break;
      if (h.n_type == 1 && h.n_namesz == sizeof kOwner && std::memcmp(name, kOwner, sizeof kOwner) == 0) {
        const char* text = reinterpret_cast<const char*>(desc);
        *static_cast<std::string_view*>(out) = std::string_view(text, strnlen(text, h.n_descsz));
        return 1;
      }
      p = desc + padded(h.n_descsz);
    }
  }
  return 1;  // the first object reported is the main program; nothing else is looked at
}
#endif

std::string_view runningVersion() {
  std::string_view version;
#if defined(__ELF__)
  dl_iterate_phdr(findVersionNote, &version);
#endif
  version = trimSpace(version);
  return version.empty() ? std::string_view(TAMSEL_VERSION) : version;
}

}  // namespace

const std::string_view appVersion = runningVersion();

VersionParts splitVersion(std::string_view version) {
  std::string_view s = trimSpace(version);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);

  VersionParts parts;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    parts.prerelease = std::string(trimSpace(s.substr(dash + 1)));
    s = s.substr(0, dash);
  }
  for (;;) {
    auto dot = s.find('.');
    parts.numbers.push_back(readNumber(s.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

int Compare(std::string_view a, std::string_view b) {
  const VersionParts pa = splitVersion(a);
  const VersionParts pb = splitVersion(b);
  const size_t n = std::max(pa.numbers.size(), pb.numbers.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.numbers.size() ? pa.numbers[i] : 0;
    int64_t y = i < pb.numbers.size() ? pb.numbers[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  if (pa.prerelease.empty() && pb.prerelease.empty()) return 0;
  if (pa.prerelease.empty()) return 1;
  if (pb.prerelease.empty()) return -1;
  if (pa.prerelease == pb.prerelease) return 0;
  return pa.prerelease > pb.prerelease ? 1 : -1;
}

bool IsNewer(std::string_view candidate, std::string_view current) {
  if (trimSpace(candidate).empty() || trimSpace(current).empty()) return false;
  return Compare(candidate, current) == 1;
}

}  // namespace tamsel::selfupdate
