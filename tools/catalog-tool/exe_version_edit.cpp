#include "exe_version_edit.h"

#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "core/common/atomic_file.h"
#include "platform/exe_version.h"

namespace tamsel::tools {
namespace fs = std::filesystem;

namespace {

struct NoteDesc {
  size_t offset;  // of the descriptor in the file
  size_t size;    // descsz
};

// Collects the descriptors of our version notes in one note area that starts at `base` in the file.
void collectNotes(std::string_view file, size_t base, size_t length, std::vector<NoteDesc>& out) {
  for (const auto& note : platform::findVersionNotes(file.substr(base, length))) out.push_back({base + note.offset, note.size});
}

}  // namespace

Status setVersionNote(std::string& elf, std::string_view version) {
  if (version.find_first_not_of(" \t\r\n") == std::string_view::npos) return Error{"版本号不能为空"};
  if (version.find('\0') != std::string_view::npos) return Error{"版本号里不能有空字符"};
  if (elf.size() < sizeof(Elf64_Ehdr) || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0 ||
      elf[EI_CLASS] != ELFCLASS64 || elf[EI_DATA] != ELFDATA2LSB) {
    return Error{"不是 64 位 ELF 程序文件"};
  }
  Elf64_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  const std::string_view file(elf);
  auto within = [&](uint64_t off, uint64_t size) { return off <= file.size() && size <= file.size() - off; };

  std::vector<NoteDesc> notes;
  if (eh.e_shentsize == sizeof(Elf64_Shdr) && within(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr))) {
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh;
      std::memcpy(&sh, elf.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
      if (sh.sh_type == SHT_NOTE && within(sh.sh_offset, sh.sh_size)) collectNotes(file, sh.sh_offset, sh.sh_size, notes);
    }
  }
  if (eh.e_phentsize == sizeof(Elf64_Phdr) && within(eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr))) {
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
      if (ph.p_type == PT_NOTE && within(ph.p_offset, ph.p_filesz)) collectNotes(file, ph.p_offset, ph.p_filesz, notes);
    }
  }
  if (notes.empty()) return Error{"程序文件里没有版本信息"};

  // The section and the segment describe the same bytes; every distinct note must take the text,
  // and none may be left half rewritten, so all are checked before any is changed.
  std::set<size_t> seen;
  std::vector<NoteDesc> distinct;
  for (const auto& n : notes) {
    if (!seen.insert(n.offset).second) continue;
    if (version.size() + 1 > n.size) {
      return Error{fmt::format("版本号 {} 太长：程序里的版本信息最多容纳 {} 个字符", version, n.size == 0 ? 0 : n.size - 1)};
    }
    distinct.push_back(n);
  }
  for (const auto& n : distinct) {
    std::memset(elf.data() + n.offset, 0, n.size);
    std::memcpy(elf.data() + n.offset, version.data(), version.size());
  }
  return {};
}

Status writeExecutableWithVersion(const fs::path& input, std::string_view version, const fs::path& output) {
  auto read = readFile(input);
  if (!read) return Error{fmt::format("无法读取程序文件：{}", input.string())};
  std::string image = std::move(read).value();
  if (Status st = setVersionNote(image, version); !st) return Error{fmt::format("{}：{}", st.error().message, input.string())};

  // Written beside the target and checked there, so that a file that does not read back as the
  // requested version never takes the output's name.
  fs::path temp = output;
  temp += fmt::format(".{}.tmp", ::getpid());
  if (Status st = writeFileAtomic(temp, image, 0755); !st) return st;
  auto back = platform::readExecutableVersion(temp.string());
  std::error_code ec;
  if (!back || *back != version) {
    fs::remove(temp, ec);
    return Error{fmt::format("写出的程序文件读不回版本 {}：{}", version, output.string())};
  }
  fs::rename(temp, output, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Error{fmt::format("无法写入 {}：{}", output.string(), ec.message())};
  }
  return {};
}

}  // namespace tamsel::tools
