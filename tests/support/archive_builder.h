// Builds real zip, tar and tar.gz files for tests with libarchive's writer. Names are written as
// raw bytes: a zip name that is valid non-ASCII UTF-8 carries the zip UTF-8 flag, any other name is
// stored without a charset (as older Windows tools do). Throws std::runtime_error on failure.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::test {

struct ArchiveEntry {
  std::string name;
  // File data; for a symbolic link, the link target.
  std::string content;
  // Permission and type bits as in st_mode; without type bits the entry is a regular file.
  unsigned mode = 0644;
  // When set, the entry is a hard link to this name (tar only).
  std::string hardlink;
};

inline ArchiveEntry fileEntry(std::string name, std::string content, unsigned mode = 0644) {
  return {std::move(name), std::move(content), mode, {}};
}
inline ArchiveEntry dirEntry(std::string name) { return {std::move(name), {}, S_IFDIR | 0755, {}}; }
inline ArchiveEntry symlinkEntry(std::string name, std::string target) {
  return {std::move(name), std::move(target), S_IFLNK | 0777, {}};
}
inline ArchiveEntry hardlinkEntry(std::string name, std::string target) {
  return {std::move(name), {}, 0644, std::move(target)};
}

enum class ZipMethod { Deflate, Store };

void writeZip(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries,
              ZipMethod method = ZipMethod::Deflate);
void writeTarGz(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries);
// Uncompressed ustar/pax tar.
void writeTar(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries);
// A tar compressed with one of libarchive's filters, named as libarchive names them ("gzip", "xz",
// "bzip2", "zstd").
void writeTarFiltered(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries,
                      const std::string& filter);
// `data` compressed as one gzip stream.
std::string gzipBytes(std::string_view data);
// `data` compressed as one stream of a libarchive filter ("gzip", "zstd", "xz", …).
std::string filteredBytes(std::string_view data, const std::string& filter);

}  // namespace tamsel::test
