/*
 * Works out which version the running program is and orders and compares free-text version
 * strings. appVersion is set once, when the program starts up, by runningVersion. On ELF systems
 * that function reads the version note in the main program's loaded note segments, and otherwise
 * uses the built-in TAMSEL_VERSION. splitVersion breaks a version into numbers and a pre-release
 * tag. Compare and IsNewer are built on splitVersion. sameVersion instead compares the canonical
 * form made by canonicalVersion, and falls back to comparing the trimmed text.
 */
#include "core/selfupdate/version.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>

#if defined(__ELF__)
#include <elf.h>
#include <link.h>
#endif

#include "core/common/text.h"
#include "platform/exe_version.h"

namespace tamsel::selfupdate {
namespace {

// Reads one dot-separated piece as a signed 64-bit integer. An empty piece, any trailing
// non-digit, or overflow gives 0: " 7 " is 7, but "12a" is 0 because the parse stops before the
// end.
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
// Looks in the note segments the loader mapped for the main program for the note the shell embeds.
// Only the main program is looked at: libraries and test programs carry no such note and keep the
// built-in version.
int findVersionNote(dl_phdr_info* info, size_t, void* out) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    // The segment's runtime address is the object's load base plus p_vaddr. p_memsz bounds the
    // view, so note parsing cannot read past the segment.
    const std::string_view area(reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz);
    const auto notes = platform::findVersionNotes(area);
    if (notes.empty()) continue;
    // Only the first matching note is used. Its text is cut at the first zero byte, so padding
    // after the version is dropped.
    const std::string_view desc = area.substr(notes.front().offset, notes.front().size);
    *static_cast<std::string_view*>(out) = desc.substr(0, strnlen(desc.data(), desc.size()));
    // Returning nonzero stops dl_iterate_phdr after this object.
    return 1;
  }
  return 1;  // the first object reported is the main program; nothing else is looked at
}
#endif

std::string_view runningVersion() {
  std::string_view version;
#if defined(__ELF__)
  // Leaves version empty when the note is missing, and then the built-in version is used.
  dl_iterate_phdr(findVersionNote, &version);
#endif
  version = trimSpace(version);
  // A note that is blank after trimming counts as missing.
  return version.empty() ? std::string_view(TAMSEL_VERSION) : version;
}

// The written-alike form of a version, or nothing when its numeric part is not dots and digits.
std::optional<std::string> canonicalVersion(std::string_view version) {
  std::string_view s = trimSpace(version);
  // Only one leading "v" is dropped here, whereas splitVersion drops any number of them.
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // The suffix starts at the first "-" or "+" and is kept as written, mark included.
  const size_t cut = s.find_first_of("-+");
  const std::string_view core = s.substr(0, cut);
  const std::string_view suffix = cut == std::string_view::npos ? std::string_view() : s.substr(cut);
  std::vector<std::string_view> parts;
  for (std::string_view rest = core;;) {
    const size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    // An empty piece ("1..2", "1.", or an empty core) or any non-digit makes the version
    // unreadable for this form.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Strips leading zeros but always keeps the last character: "007" becomes "7" and "000"
    // becomes "0".
    part.remove_prefix(std::min(part.find_first_not_of('0'), part.size() - 1));
    parts.push_back(part);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  while (parts.size() > 1 && parts.back() == "0") parts.pop_back();
  // Trailing "0" parts have been dropped but at least one part remains. So "v01.2.0-rc1" becomes
  // "1.2-rc1" and "0.0" becomes "0".
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  out += suffix;
  return out;
}

}  // namespace

const std::string_view appVersion = runningVersion();

VersionParts splitVersion(std::string_view version) {
  std::string_view s = trimSpace(version);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // Build information after "+" plays no part in ordering.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);

  VersionParts parts;
  // Everything after the first "-" is the trimmed pre-release tag, and only the text before it is
  // read as numbers.
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    parts.prerelease = std::string(trimSpace(s.substr(dash + 1)));
    s = s.substr(0, dash);
  }
  // Each dot piece goes through readNumber, so "1.x.3" gives {1,0,3} and an empty version gives
  // {0}.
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
  // The shorter list is padded with zeros, so "1.2" equals "1.2.0".
  const size_t n = std::max(pa.numbers.size(), pb.numbers.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.numbers.size() ? pa.numbers[i] : 0;
    int64_t y = i < pb.numbers.size() ? pb.numbers[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  // With equal numbers, a release without a tag ranks above any pre-release. Two tags are compared
  // byte by byte, so "beta" is above "alpha" and "rc10" is below "rc2".
  if (pa.prerelease.empty() && pb.prerelease.empty()) return 0;
  if (pa.prerelease.empty()) return 1;
  if (pb.prerelease.empty()) return -1;
  if (pa.prerelease == pb.prerelease) return 0;
  return pa.prerelease > pb.prerelease ? 1 : -1;
}

bool IsNewer(std::string_view candidate, std::string_view current) {
  // A blank side makes the answer false rather than a comparison against {0}.
  if (trimSpace(candidate).empty() || trimSpace(current).empty()) return false;
  return Compare(candidate, current) == 1;
}

bool sameVersion(std::string_view a, std::string_view b) {
  const auto ca = canonicalVersion(a);
  const auto cb = canonicalVersion(b);
  // Used only when both sides are readable: "1.2" and "v1.2.0" both become "1.2".
  if (ca && cb) return *ca == *cb;
  return trimSpace(a) == trimSpace(b);
}

}  // namespace tamsel::selfupdate
