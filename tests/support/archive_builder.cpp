/*
 * Writes test archives with libarchive: zip with stored or deflated entries, plain tar, gzip tar,
 * tar through a named filter, and raw bytes through a filter in memory. Every file writer goes
 * through build. build sets the format and filters, then writes each ArchiveEntry's header and
 * data in order. Each libarchive step is checked, and a failure throws std::runtime_error with
 * libarchive's message. An entry's mode bits choose its kind, and a hardlink name overrides the
 * mode.
 */
#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <stdexcept>

#include "core/common/text.h"

namespace tamsel::test {
namespace {

enum class Kind { Zip, Tar, TarGz };

// Warnings pass; only codes below ARCHIVE_WARN, the failed and fatal ones, throw.
void check(archive* a, int rc, const char* what) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(std::string(what) + ": " + archive_error_string(a));
}

// True when no byte has the high bit set.
bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// libarchive's zip writer flags a name as UTF-8 when the thread's locale is UTF-8, and stores it
// unflagged in the "C" locale; switching per entry gives each name the form the test asks for.
class ThreadLocale {
 public:
  // newlocale with a null base builds a fresh LC_CTYPE locale. uselocale switches only the calling
  // thread and returns the locale it replaced, which the destructor restores before freeing.
  explicit ThreadLocale(const char* name) : loc_(::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {
    if (!loc_) throw std::runtime_error(std::string("locale ") + name + " unavailable");
    old_ = ::uselocale(loc_);
  }
  ~ThreadLocale() {
    ::uselocale(old_);
    ::freelocale(loc_);
  }

 private:
  locale_t loc_;
  locale_t old_{};
};

// filter is applied only for tar kinds, and method only for zip.
void build(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries, Kind kind, ZipMethod method,
           const std::string& filter = {}) {
  archive* a = archive_write_new();
  struct Free {
    archive* a;
    ~Free() { archive_write_free(a); }
  } guard{a};
  if (kind == Kind::Zip) {
    check(a, archive_write_set_format_zip(a), "zip format");
    if (method == ZipMethod::Store) check(a, archive_write_set_options(a, "zip:compression=store"), "zip store");
  } else {
    check(a, archive_write_set_format_pax_restricted(a), "tar format");
    if (kind == Kind::TarGz) check(a, archive_write_add_filter_gzip(a), "gzip filter");
    if (!filter.empty()) check(a, archive_write_add_filter_by_name(a, filter.c_str()), "filter");
  }
  check(a, archive_write_open_filename(a, file.c_str()), "open");
  for (const auto& item : entries) {
    const bool utf8Name = !isAscii(item.name) && isValidUtf8(item.name);
    // ASCII names and invalid byte strings use C; only non-ASCII valid UTF-8 uses C.UTF-8. The
    // object lives to the end of the iteration, so it covers the header write.
    ThreadLocale loc(utf8Name ? "C.UTF-8" : "C");
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, item.name.c_str());
    // Only the file-type bits choose the branch; 07777 keeps the permissions plus the setuid,
    // setgid and sticky bits.
    unsigned type = item.mode & S_IFMT;
    archive_entry_set_perm(e, item.mode & 07777);
    // A hardlink entry is written as a regular-file header with a link target and no data,
    // whatever its mode says.
    if (!item.hardlink.empty()) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_copy_hardlink(e, item.hardlink.c_str());
      archive_entry_set_size(e, 0);
    } else if (type == S_IFDIR) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_size(e, 0);
    } else if (type == S_IFLNK) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_copy_symlink(e, item.content.c_str());
      archive_entry_set_size(e, 0);
    } else if (type != 0 && type != S_IFREG) {
      archive_entry_set_mode(e, item.mode);  // devices, pipes
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
    }
    int rc = archive_write_header(a, e);
    archive_entry_free(e);
    check(a, rc, "header");
    // Only regular files carry data; links, directories and special files stop after their header.
    if (!item.hardlink.empty() || (type != 0 && type != S_IFREG)) continue;
    // Empty content writes nothing, and a negative return from the write is an error.
    if (!item.content.empty() && archive_write_data(a, item.content.data(), item.content.size()) < 0)
      throw std::runtime_error(std::string("data: ") + archive_error_string(a));
  }
  check(a, archive_write_close(a), "close");
}

}  // namespace

void writeZip(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries, ZipMethod method) {
  build(file, entries, Kind::Zip, method);
}
void writeTarGz(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries) {
  build(file, entries, Kind::TarGz, ZipMethod::Deflate);
}
void writeTar(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries) {
  build(file, entries, Kind::Tar, ZipMethod::Deflate);
}
void writeTarFiltered(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries,
                      const std::string& filter) {
  build(file, entries, Kind::Tar, ZipMethod::Deflate, filter);
}

// Shortcut for the gzip filter.
std::string gzipBytes(std::string_view data) { return filteredBytes(data, "gzip"); }

std::string filteredBytes(std::string_view data, const std::string& filter) {
  archive* a = archive_write_new();
  struct Free {
    archive* a;
    ~Free() { archive_write_free(a); }
  } guard{a};
  // The raw format writes a single entry's bytes with no archive headers, so the output is just
  // the filter's stream.
  check(a, archive_write_set_format_raw(a), "raw format");
  check(a, archive_write_add_filter_by_name(a, filter.c_str()), "filter");
  // The filtered output must fit in a buffer of the input size plus 4096 bytes; used reports how
  // many bytes were written.
  std::string out(data.size() + 4096, '\0');
  size_t used = 0;
  check(a, archive_write_open_memory(a, out.data(), out.size(), &used), "open");
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  int rc = archive_write_header(a, e);
  archive_entry_free(e);
  check(a, rc, "header");
  if (archive_write_data(a, data.data(), data.size()) < 0) throw std::runtime_error(archive_error_string(a));
  check(a, archive_write_close(a), "close");
  // Trims the buffer to the bytes actually written.
  out.resize(used);
  return out;
}

}  // namespace tamsel::test
