// Extracts fuzzer input into a scratch folder and aborts when anything appears outside the target
// or a temporary folder is left behind. The input is used two ways: as raw bytes read as zip, as
// tar.gz and as tar (plain when it looks like one), and, decoded as a list of entries, to build a
// well-formed zip, tar.gz or plain tar first, so that hostile names, links, pipes and folder/file
// clashes reach the extractor without having to get past the readers' checksums by chance.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/archive/archive.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch() {
  // Never destroyed, so the exit handler that removes the folder can still read it.
  static const fs::path* root = [] {
    std::string pattern = (fs::temp_directory_path() / "tamsel-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    auto* path = new fs::path(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return path;
  }();
  return *root;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "escape check failed: %s\n", what.c_str());
  std::abort();
}

// Entry list: records of <type byte><name>\0<content>\0. Type selects file, folder, symlink,
// hard link (content is the link target) or pipe.
void buildArchive(std::string_view input, const fs::path& out, std::string_view format) {
  archive* a = archive_write_new();
  if (format == "zip")
    archive_write_set_format_zip(a);
  else {
    archive_write_set_format_pax_restricted(a);
    if (format == "tar.gz") archive_write_add_filter_gzip(a);
  }
  archive_write_open_filename(a, out.c_str());
  size_t pos = 0;
  while (pos < input.size()) {
    unsigned char type = static_cast<unsigned char>(input[pos++]);
    size_t nameEnd = input.find('\0', pos);
    if (nameEnd == std::string_view::npos) nameEnd = input.size();
    std::string name(input.substr(pos, nameEnd - pos));
    pos = std::min(input.size(), nameEnd + 1);
    size_t dataEnd = input.find('\0', pos);
    if (dataEnd == std::string_view::npos) dataEnd = input.size();
    std::string content(input.substr(pos, dataEnd - pos));
    pos = std::min(input.size(), dataEnd + 1);
    if (name.empty()) continue;
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, name.c_str());
    archive_entry_set_perm(e, (type & 0x10) ? 0755 : 0644);
    switch (type % 5) {
      case 1:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case 2:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_copy_symlink(e, content.c_str());
        break;
      case 3:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_copy_hardlink(e, content.c_str());
        break;
      case 4:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    }
    if (archive_write_header(a, e) >= ARCHIVE_WARN && type % 5 == 0)
      archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

bool isBelow(const fs::path& p, const fs::path& base) {
  auto rel = p.lexically_normal().lexically_relative(base.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// Everything in the scratch folder must be the input file, the sentinel, the tools folder or below
// the target; no link below the target may lead out of it, and nothing outside gained a hard link.
void checkConfined(const fs::path& root, const fs::path& target) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    auto rel = p.lexically_relative(root).string();
    if (rel == "in.bin" || rel == "sentinel" || rel == "tools") continue;
    if (rel != "tools/out" && rel.rfind("tools/out/", 0) != 0) fail("unexpected " + rel);
    if (!it->is_symlink()) continue;
    std::error_code ec;
    fs::path resolved = fs::canonical(p, ec);
    const fs::path text = p.parent_path() / fs::read_symlink(p);
    // A dangling link is judged by where its text leads from its own folder as far as that exists,
    // a looping one by its text alone.
    if (ec) resolved = fs::weakly_canonical(text, ec);
    if (ec) resolved = text.lexically_normal();
    const fs::path top = fs::canonical(target);
    if (!isBelow(resolved, top) && resolved != top) fail("link " + rel + " leads to " + resolved.string());
  }
  std::ifstream in(root / "sentinel");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s != "keep") fail("sentinel changed");
  if (fs::hard_link_count(root / "sentinel") != 1 || fs::hard_link_count(root / "in.bin") != 1)
    fail("a file outside the target gained a name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = scratch();
  const fs::path input = root / "in.bin";
  const fs::path target = root / "tools" / "out";
  { std::ofstream(root / "sentinel", std::ios::trunc) << "keep"; }
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool strip = size % 2 == 1;
  const bool structured = size > 0 && (data[0] & 0x80);
  for (const char* format : {"zip", "tar.gz", "tar"}) {
    if (structured)
      buildArchive(bytes.substr(1), input, format);
    else
      std::ofstream(input, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    (void)tamsel::archive::Extract(input, target, format, strip);
    checkConfined(root, target);
    std::error_code ec;
    fs::remove_all(target, ec);
  }
  return 0;
}
