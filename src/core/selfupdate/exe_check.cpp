/*
 * Checks that a downloaded file is an executable this host can load, and reads a Windows program's
 * version number. FileReader reads fixed-size pieces at chosen offsets, so only the headers are
 * read however large the file is, and le16 and le32 decode little-endian fields from those pieces.
 * VerifyExecutable picks the PE or ELF check by the platform's executable format. Each check opens
 * the file, requires at least kMinExeBytes, then walks the header fields and maps each failure to
 * one of the fixed errors. FileVersion walks the PE resource tree itself for files starting with
 * MZ and hands all other files to the platform reader.
 */
#include "core/selfupdate/exe_check.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/exe_version.h"

namespace fs = std::filesystem;

namespace tamsel::selfupdate {
namespace {

// Random access to a file that may be far larger than what a check needs to read.
class FileReader {
 public:
  explicit FileReader(const fs::path& path) : in_(path, std::ios::binary) {}

  bool isOpen() const { return in_.is_open(); }

  // Exactly n bytes at offset, or nullopt when they are not all there.
  std::optional<std::string> readAt(uint64_t offset, size_t n) {
    // Clears the fail state left by an earlier short read; without this, every later seek and read
    // would fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) return std::nullopt;
    std::string out(n, '\0');
    in_.read(out.data(), static_cast<std::streamsize>(n));
    // A read past the end stops early; gcount tells how much arrived, and a short read is refused.
    if (static_cast<size_t>(in_.gcount()) != n) return std::nullopt;
    return out;
  }

 private:
  std::ifstream in_;
};

// Requires at + 2 <= b.size(). Example: bytes 0x34 0x12 give 0x1234.
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

Error readFailed(const fs::path& path) {
  // errno can be zero after a stream failure, so EIO is reported in that case.
  return wrapError("读取程序文件失败", systemError("read", path.string(), errno ? errno : EIO));
}

const Error kTooSmall{"下载到的程序文件异常（体积过小），已丢弃"};
const Error kBrokenStructure{"下载到的程序文件结构异常，已丢弃"};
const Error kUnsupportedArch{"下载到的程序架构不受支持，已丢弃"};
const Error kNotWindowsProgram{"下载到的文件不是有效的 Windows 程序，已丢弃"};
const Error kNotLinuxProgram{"下载到的文件不是有效的 Linux 程序，已丢弃"};

// Opens and measures; the size when the file may be an executable at all.
Result<uint64_t> measure(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return systemError("stat", path.string(), ec);
  if (size < static_cast<uint64_t>(kMinExeBytes)) return kTooSmall;
  return static_cast<uint64_t>(size);
}

}  // namespace

Status verifyPeExecutable(const fs::path& path) {
  FileReader in(path);
  // An open failure is reported before measuring; ENOENT is used when errno holds nothing.
  if (!in.isOpen()) return systemError("open", path.string(), errno ? errno : ENOENT);
  auto size = measure(path);
  if (!size) return size.error();
  auto dos = in.readAt(0, 64);
  if (!dos) return readFailed(path);
  if (dos->compare(0, 2, "MZ") != 0) return kNotWindowsProgram;
  // The PE header's offset is the 32-bit field at byte 60 of the 64-byte DOS header.
  uint32_t peOffset = le32(*dos, 60);
  // The offset must lie past the DOS header and leave room for the 4-byte signature and the 2-byte
  // machine field. Example: a 2000-byte file that passed the size check accepts offsets 64 to
  // 1994.
  if (peOffset < 64 || peOffset > *size - 6) return kBrokenStructure;
  auto head = in.readAt(peOffset, 6);
  if (!head) return readFailed(path);
  if (head->compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return kNotWindowsProgram;
  uint16_t machine = le16(*head, 4);
  // Only the two machine values named here pass; every other architecture gets the unsupported
  // error.
  if (machine != kPeMachineAmd64 && machine != kPeMachineI386) return kUnsupportedArch;
  return okStatus();
}

// The ELF machine number this build targets; it is 0 on other architectures, and
// verifyElfExecutable compares the file's field against it.
uint16_t hostElfMachine() {
#if defined(__x86_64__) || defined(_M_X64)
  return 62;  // EM_X86_64
#elif defined(__aarch64__)
  return 183;  // EM_AARCH64
#elif defined(__i386__)
  return 3;  // EM_386
#elif defined(__arm__)
  return 40;  // EM_ARM
#elif defined(__riscv)
  return 243;  // EM_RISCV
#else
  return 0;
#endif
}

Status verifyElfExecutable(const fs::path& path, uint16_t machine) {
  FileReader in(path);
  if (!in.isOpen()) return systemError("open", path.string(), errno ? errno : ENOENT);
  auto size = measure(path);
  if (!size) return size.error();
  auto ident = in.readAt(0, 64);
  if (!ident) return readFailed(path);
  if (ident->compare(0, 4,
                     "\x7f"
                     "ELF") != 0)
    return kNotLinuxProgram;
  // The file's class must match this build's pointer width, so a 64-bit client accepts only 64-bit
  // files.
  const uint8_t wantClass = sizeof(void*) == 8 ? 2 : 1;  // ELFCLASS64 / ELFCLASS32
  const uint8_t elfClass = static_cast<uint8_t>((*ident)[4]);
  const uint8_t encoding = static_cast<uint8_t>((*ident)[5]);
  // A class or encoding outside the two defined values means a damaged header, not merely a
  // foreign one.
  if (elfClass != 1 && elfClass != 2) return kBrokenStructure;
  if (encoding != 1 && encoding != 2) return kBrokenStructure;
  // The fields below are read as little-endian; a big-endian file is for another machine anyway.
  if (elfClass != wantClass || encoding != 1) return kUnsupportedArch;
  uint16_t type = le16(*ident, 16);
  if (type != 2 && type != 3) return kNotLinuxProgram;  // ET_EXEC, ET_DYN
  if (le16(*ident, 18) != machine) return kUnsupportedArch;
  // The program headers must lie inside the file, or the loader would refuse it.
  uint64_t phoff = elfClass == 2
                       ? (static_cast<uint64_t>(le32(*ident, 32)) | (static_cast<uint64_t>(le32(*ident, 36)) << 32))
                       : le32(*ident, 28);
  // The layout depends on the class. A 64-bit header keeps the 8-byte program-header offset at 32
  // and the entry size and count at 54 and 56. A 32-bit header keeps a 4-byte offset at 28 and the
  // size and count at 42 and 44.
  uint16_t phentsize = le16(*ident, elfClass == 2 ? 54 : 42);
  uint16_t phnum = le16(*ident, elfClass == 2 ? 56 : 44);
  // An offset below 52 would overlap the smallest ELF header. The table size is compared with size
  // - phoff only after phoff <= size is known, so nothing wraps. Example: 13 entries of 56 bytes
  // need 728 bytes after phoff.
  if (phnum == 0 || phentsize == 0 || phoff < 52 || phoff > *size ||
      static_cast<uint64_t>(phentsize) * phnum > *size - phoff) {
    return kBrokenStructure;
  }
  return okStatus();
}

Status VerifyExecutable(const fs::path& path) {
  // Every format other than PE is checked as ELF against the host's machine number.
  if (platform::executableFormat() == platform::ExecutableFormat::Pe) return verifyPeExecutable(path);
  return verifyElfExecutable(path, hostElfMachine());
}

std::string peFileVersion(const fs::path& path) {
  FileReader in(path);
  if (!in.isOpen()) return {};
  auto dos = in.readAt(0, 64);
  if (!dos || dos->compare(0, 2, "MZ") != 0) return {};
  uint32_t peOffset = le32(*dos, 60);
  // An offset beyond the file makes readAt fail, which gives the empty result.
  auto coff = in.readAt(peOffset, 24);
  if (!coff || coff->compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return {};
  // The COFF header follows the 4-byte signature: the section count sits at 6 and the optional
  // header's size at 20.
  uint16_t sections = le16(*coff, 6);
  uint16_t optSize = le16(*coff, 20);
  uint64_t optAt = uint64_t{peOffset} + 24;
  auto opt = in.readAt(optAt, optSize);
  if (!opt || optSize < 2) return {};
  uint16_t magic = le16(*opt, 0);
  // The optional header's magic picks the layout: 0x20b puts the data-directory count at 108 and
  // 0x10b puts it at 92. Any other magic gives up.
  size_t countAt = magic == 0x20b ? 108 : magic == 0x10b ? 92 : 0;
  if (countAt == 0 || optSize < countAt + 4) return {};
  uint32_t dirCount = le32(*opt, countAt);
  // Example: with countAt 108, the resource entry starts at 108 + 4 + 16 = 128, and its address
  // and size need bytes up to 136.
  size_t resourceDir = countAt + 4 + size_t{2} * 8;  // data directory 2: resources
  if (dirCount < 3 || optSize < resourceDir + 8) return {};
  uint32_t resRva = le32(*opt, resourceDir);
  if (resRva == 0) return {};

  // Section table: resolves addresses inside the loaded image to file offsets.
  auto table = in.readAt(optAt + optSize, size_t{sections} * 40);
  if (!table) return {};
  // Maps an address in the loaded image to a file offset by finding the section whose span covers
  // it. Example: a section at va 0x3000 with raw offset 0x1400 maps rva 0x3210 to 0x1610.
  auto toOffset = [&](uint32_t rva) -> std::optional<uint64_t> {
    for (uint16_t i = 0; i < sections; ++i) {
      size_t at = size_t{i} * 40;
      uint32_t vsize = le32(*table, at + 8);
      uint32_t va = le32(*table, at + 12);
      uint32_t rawSize = le32(*table, at + 16);
      uint32_t raw = le32(*table, at + 20);
      // Uses the larger of the virtual and raw sizes, so an address in either part of a section is
      // accepted.
      uint32_t span = std::max(vsize, rawSize);
      if (rva >= va && rva - va < span) return uint64_t{raw} + (rva - va);
    }
    return std::nullopt;
  };
  auto resBase = toOffset(resRva);
  if (!resBase) return {};

  // Resource tree: type 16 (version), then the first name, then the first language.
  auto pick = [&](uint32_t dirOffset, std::optional<uint32_t> id) -> std::optional<uint32_t> {
    // A directory header is 16 bytes; its named and id entry counts at 12 and 14 add up to the
    // number of 8-byte entries that follow. With an id, the entry whose name field equals it is
    // returned; without one, the first entry is.
    auto head = in.readAt(*resBase + dirOffset, 16);
    if (!head) return std::nullopt;
    uint32_t count = uint32_t{le16(*head, 12)} + le16(*head, 14);
    // Caps the count so a damaged header cannot ask readAt for a huge buffer; 4096 entries take 32
    // KiB.
    if (count > 4096) return std::nullopt;
    auto entries = in.readAt(*resBase + dirOffset + 16, size_t{count} * 8);
    if (!entries) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t name = le32(*entries, size_t{i} * 8);
      if (id && name != *id) continue;
      return le32(*entries, size_t{i} * 8 + 4);
    }
    return std::nullopt;
  };
  // The high bit of an entry's offset marks a subdirectory; the remaining bits are the offset from
  // the resource base.
  constexpr uint32_t kSubdir = 0x80000000u;
  // Level one must hold type 16 and point to a subdirectory, level two takes the first name, and
  // level three takes the first language, which must be a leaf.
  auto types = pick(0, 16u);
  if (!types || !(*types & kSubdir)) return {};
  auto names = pick(*types & ~kSubdir, std::nullopt);
  if (!names || !(*names & kSubdir)) return {};
  auto leaf = pick(*names & ~kSubdir, std::nullopt);
  if (!leaf || (*leaf & kSubdir)) return {};
  // The leaf's data entry holds the data's image address at 0 and its size at 4.
  auto dataEntry = in.readAt(*resBase + *leaf, 16);
  if (!dataEntry) return {};
  auto dataAt = toOffset(le32(*dataEntry, 0));
  uint32_t dataSize = le32(*dataEntry, 4);
  // 92 is the 40-byte header (with its key and padding) plus the 52-byte fixed block.
  if (!dataAt || dataSize < 40 + 52) return {};

  // VS_VERSIONINFO: length, value length, type, "VS_VERSION_INFO" in UTF-16, padding to 4 bytes,
  // then the fixed file information.
  auto info = in.readAt(*dataAt, 40 + 52);
  if (!info) return {};
  static const std::u16string_view kKey = u"VS_VERSION_INFO";
  for (size_t i = 0; i < kKey.size(); ++i) {
    // The key starts at byte 6, after the length, value length and type; each UTF-16 unit is
    // compared in little-endian order.
    if (le16(*info, 6 + 2 * i) != kKey[i]) return {};
  }
  // The value length at byte 2 must cover the whole 52-byte fixed block.
  if (le16(*info, 2) < 52) return {};
  if (le32(*info, 40) != 0xFEEF04BDu) return {};
  uint32_t ms = le32(*info, 48);
  uint32_t ls = le32(*info, 52);
  return fmt::format("{}.{}.{}.{}", ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff);
}

std::string FileVersion(const fs::path& path) {
  FileReader in(path);
  // The first two bytes decide: "MZ" goes to the resource walk above, and anything else, including
  // a file that cannot be opened or read, goes to the platform reader.
  auto magic = in.isOpen() ? in.readAt(0, 2) : std::nullopt;
  if (magic && *magic == "MZ") return peFileVersion(path);
  // When either reader finds nothing, the result is an empty string.
  auto version = platform::readExecutableVersion(path.string());
  return version ? *version : std::string();
}

}  // namespace tamsel::selfupdate
