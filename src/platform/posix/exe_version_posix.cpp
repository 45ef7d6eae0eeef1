/*
 * Reads a program's version from an ELF note. The whole file is read and checked as a 64-bit
 * little-endian ELF. Then each note section, and after those each note segment, is handed to
 * findVersionNotes to look for a note with the expected owner and type. The first match's
 * descriptor, cut at its first NUL byte, becomes the version. Every offset taken from the file is
 * checked against the file size before it is used.
 */
#include "platform/exe_version.h"

#include <elf.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "core/common/atomic_file.h"

namespace tamsel::platform {
namespace {

// The version when a note of our owner and type is in the area.
bool findVersionNote(std::string_view area, std::string& out) {
  const auto notes = findVersionNotes(area);
  if (notes.empty()) return false;
  const std::string_view desc = area.substr(notes.front().offset, notes.front().size);
  // The descriptor may be NUL-padded; strnlen stops at the first NUL, or at the end when there is
  // none.
  out.assign(desc.data(), strnlen(desc.data(), desc.size()));
  return true;
}

}  // namespace

ExecutableFormat executableFormat() { return ExecutableFormat::Elf; }

std::vector<VersionNoteDesc> findVersionNotes(std::string_view area) {
  const std::string_view owner = kVersionNoteOwner;
  // Rounds up to a multiple of four, the note field alignment: 5 becomes 8, 8 stays 8.
  auto align4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
  std::vector<VersionNoteDesc> found;
  size_t pos = 0;
  while (pos + 12 <= area.size()) {
    uint32_t namesz, descsz, type;
    // Each note starts with three 32-bit words, copied in host byte order: name size, descriptor
    // size, type.
    std::memcpy(&namesz, area.data() + pos, 4);
    std::memcpy(&descsz, area.data() + pos + 4, 4);
    std::memcpy(&type, area.data() + pos + 8, 4);
    pos += 12;
    // Sizes are compared with the bytes left rather than added to pos, so a huge size cannot
    // overflow; a truncated note ends the scan.
    if (namesz > area.size() - pos) break;
    std::string_view name = area.substr(pos, namesz);
    pos += align4(namesz);
    if (pos > area.size() || descsz > area.size() - pos) break;
    if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    // Offsets are relative to area, and findVersionNote slices the descriptor with them.
    if (name == owner && type == kVersionNoteType) found.push_back({pos, descsz});
    pos += align4(descsz);
  }
  return found;
}

Result<std::string> readExecutableVersion(const std::string& path) {
  auto read = readFile(path);
  if (!read) return Error{"无法打开文件：" + path};
  const std::string data = std::move(read).value();
  if (data.size() < sizeof(Elf64_Ehdr) || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0) {
    return Error{"不是 ELF 可执行文件：" + path};
  }
  if (data[EI_CLASS] != ELFCLASS64 || data[EI_DATA] != ELFDATA2LSB) {
    return Error{"不支持的 ELF 格式：" + path};
  }
  Elf64_Ehdr eh;
  std::memcpy(&eh, data.data(), sizeof eh);
  const std::string_view file(data);
  auto within = [&](uint64_t off, uint64_t size) { return off <= file.size() && size <= file.size() - off; };

  std::string version;
  // The 64-bit product keeps a large header count from overflowing the bounds check.
  if (eh.e_shentsize == sizeof(Elf64_Shdr) && within(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr))) {
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh;
      std::memcpy(&sh, data.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
      if (sh.sh_type != SHT_NOTE || !within(sh.sh_offset, sh.sh_size)) continue;
      if (findVersionNote(file.substr(sh.sh_offset, sh.sh_size), version)) return version;
    }
  }
  // Section headers may be stripped; the loader's note segments remain.
  if (eh.e_phentsize == sizeof(Elf64_Phdr) && within(eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr))) {
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      std::memcpy(&ph, data.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
      if (ph.p_type != PT_NOTE || !within(ph.p_offset, ph.p_filesz)) continue;
      if (findVersionNote(file.substr(ph.p_offset, ph.p_filesz), version)) return version;
    }
  }
  return Error{"文件中没有版本信息：" + path};
}

}  // namespace tamsel::platform
