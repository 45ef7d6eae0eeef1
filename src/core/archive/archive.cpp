#include "core/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <locale.h>
#endif

#include "core/archive/names.h"
#include "core/common/atomic_file.h"
#include "core/common/text.h"
#include "platform/confined_dir.h"

namespace tamsel::archive {
namespace {
namespace fs = std::filesystem;

// libarchive reads the archive file in blocks of this size.
constexpr size_t kReadBlock = 1 << 20;

#if !defined(_WIN32)
// libarchive converts names flagged as UTF-8 (zip flag, pax "path") to the thread's locale
// charset and returns nothing when that fails, as it does for any non-ASCII name in the "C"
// locale. Extracting under a UTF-8 locale on this thread makes those names come out as UTF-8
// whatever the process locale is; names stored without a charset still come out as raw bytes.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      loc_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (loc_) break;
    }
    if (loc_) old_ = ::uselocale(loc_);
  }
  ~Utf8ThreadLocale() {
    if (!loc_) return;
    ::uselocale(old_);
    ::freelocale(loc_);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t loc_ = static_cast<locale_t>(nullptr);
  locale_t old_ = static_cast<locale_t>(nullptr);
};
#else
// libarchive on Windows reads names through the wide-character API and needs no locale switch.
struct Utf8ThreadLocale {};
#endif

// One libarchive reader over a file it does not own.
class Reader {
 public:
  Reader() : a_(archive_read_new()) {}
  ~Reader() {
    if (a_) archive_read_free(a_);
    if (file_) std::fclose(file_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ::archive* get() const { return a_; }

  // Opens the file itself first so that a missing or unreadable file reports the system's error.
  Status openFile(const fs::path& path) {
    file_ = std::fopen(path.string().c_str(), "rb");
    if (!file_) return systemError("open", path.string(), errno);
    return {};
  }
  // The fixed part of a gzip member header: magic bytes and the deflate method.
  Status checkGzipHeader() {
    unsigned char head[10];
    size_t n = std::fread(head, 1, sizeof head, file_);
    std::rewind(file_);
    if (n == 0) return Error{"EOF"};
    if (n < sizeof head) return Error{"unexpected EOF"};
    if (head[0] != 0x1f || head[1] != 0x8b || head[2] != 8) return Error{"gzip: invalid header"};
    return {};
  }
  Status start() {
    if (archive_read_open_fd(a_, fileno(file_), kReadBlock) != ARCHIVE_OK) return error();
    return {};
  }
  Error error() const {
    const char* text = archive_error_string(a_);
    return Error{text && *text ? text : "archive read error"};
  }

 private:
  ::archive* a_;
  std::FILE* file_ = nullptr;
};

// The raw bytes of an entry's name. libarchive leaves the multibyte form empty only when a name
// flagged as UTF-8 could not be converted; its UTF-8 form is the next best.
Result<std::string> rawName(::archive* a, archive_entry* e) {
  if (const char* name = archive_entry_pathname(e)) return std::string(name);
  if (const char* name = archive_entry_pathname_utf8(e)) return std::string(name);
  const char* text = archive_error_string(a);
  return Error{text && *text ? text : "archive entry without a name"};
}

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Deletes `path` with everything below it, never following links, and carries on past entries
// that cannot be deleted so that whatever can go is gone. Returns the first failure.
void removeTree(const fs::path& path, std::optional<Error>& firstError) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return;
  if (fs::is_directory(st)) {
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      removeTree(it->path(), firstError);
    if (ec && !firstError) firstError = systemError("remove", path.string(), ec);
  }
  if (!fs::remove(path, ec) && ec && !firstError) firstError = systemError("remove", path.string(), ec);
}

std::string nowNanos() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count());
}

// The temporary folder of one extraction. Until commit() succeeds, destruction removes it.
class Staging {
 public:
  explicit Staging(const fs::path& target) : target_(target) {
    std::string t = target.string();
    // A trailing separator would put the temporary folder inside the target, which finalize deletes.
    while (t.size() > 1 && (t.back() == '/' || t.back() == '\\')) t.pop_back();
    target_ = t;
    temp_ = t + ".tmp-" + nowNanos();
  }
  ~Staging() {
    if (created_ && !keep_) {
      std::error_code ec;
      fs::remove_all(temp_, ec);
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const fs::path& temp() const { return temp_; }
  std::string tempText() const { return temp_.string(); }

  Status create() {
    if (fs::path parent = temp_.parent_path(); !parent.empty())
      if (Status st = makeDirs(parent); !st) return st;
    std::error_code ec;
    // Created exclusively: an object already there under this name is never written into.
    if (!fs::create_directory(temp_, ec)) {
      if (!ec) ec = std::make_error_code(std::errc::file_exists);
      return systemError("mkdir", temp_.string(), ec);
    }
    created_ = true;
    fs::permissions(temp_, fs::perms(0755), ec);
    if (auto ec2 = dir_.open(temp_.string())) return systemError("open", temp_.string(), ec2);
    return {};
  }

  Status makeFolder(const std::string& rel) {
    if (auto ec = dir_.makeDirs(rel)) return systemError("mkdir", display(rel), ec);
    return {};
  }

  // Streams the entry's data into a new regular file. `prefix` is written first (a zip link
  // entry's target text, which libarchive has already taken out of the data).
  Status writeFile(::archive* a, archive_entry* e, const std::string& rel, std::string_view prefix, bool sparseAware) {
    const std::string dest = display(rel);
    platform::ConfinedFile file;
    if (auto ec = dir_.createFile(rel, file)) return systemError("open", dest, ec);
    uint64_t end = 0;
    if (!prefix.empty()) {
      if (auto ec = file.writeAt(0, prefix.data(), prefix.size())) return systemError("write", dest, ec);
      end = prefix.size();
    }
    for (;;) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a, &buf, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A warning while reading data is a failed CRC or similar damage, so it fails the entry.
      if (r != ARCHIVE_OK) {
        const char* text = archive_error_string(a);
        return Error{text && *text ? text : "archive read error"};
      }
      if (size == 0) continue;
      uint64_t at = prefix.empty() ? static_cast<uint64_t>(offset) : end;
      if (auto ec = file.writeAt(at, buf, size)) return systemError("write", dest, ec);
      end = std::max<uint64_t>(end, at + size);
    }
    // A sparse tar member may end in a hole that no data block covers.
    if (sparseAware && archive_entry_size_is_set(e) && static_cast<uint64_t>(archive_entry_size(e)) > end)
      if (auto ec = file.resize(static_cast<uint64_t>(archive_entry_size(e)))) return systemError("write", dest, ec);
    unsigned mode = 0644;
    // ".exe" marks a program on Windows; elsewhere the archive's own executable bit does.
    if (hasExeExtension(rel) || (archive_entry_filetype(e) == AE_IFREG && (archive_entry_perm(e) & 0111))) mode = 0755;
    if (auto ec = file.close(mode)) return systemError("close", dest, ec);
    return {};
  }

  // Replaces the target with the temporary folder. On failure the temporary folder stays.
  Status finalize() {
    keep_ = true;
    std::optional<Error> removeError;
    removeTree(target_, removeError);
    if (removeError) return *removeError;
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) return systemError("rename", temp_.string(), ec);
    return {};
  }

 private:
  std::string display(const std::string& rel) const { return rel.empty() ? temp_.string() : (temp_ / rel).string(); }

  fs::path target_;
  fs::path temp_;
  platform::ConfinedDir dir_;
  bool created_ = false;
  bool keep_ = false;
};

Status extractZip(const fs::path& path, const fs::path& target, bool stripRoot, const ProgressFn& progress) {
  auto openZip = [&](Reader& r) -> Status {
    archive_read_support_format_zip_seekable(r.get());
    if (Status st = r.openFile(path); !st) return st;
    return r.start();
  };

  // First pass: the names, for the shared top folder and the entry count.
  std::vector<std::string> names;
  {
    Reader r;
    if (Status st = openZip(r); !st) return wrapError("无法打开压缩包", st.error());
    archive_entry* e = nullptr;
    for (;;) {
      int rc = archive_read_next_header(r.get(), &e);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return wrapError("无法打开压缩包", r.error());
      auto raw = rawName(r.get(), e);
      if (!raw) return wrapError("无法打开压缩包", raw.error());
      names.push_back(fixZipName(*raw));
    }
  }
  std::string prefix;
  if (stripRoot) {
    std::string root = commonRoot(names);
    if (!root.empty()) prefix = root + "/";
  }
  const auto total = static_cast<int64_t>(names.size());

  Staging staging(target);
  if (Status st = staging.create(); !st) return st;
  const std::string base = staging.tempText();

  Reader r;
  if (Status st = openZip(r); !st) return st;
  archive_entry* e = nullptr;
  for (int64_t index = 0;; ++index) {
    int rc = archive_read_next_header(r.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return r.error();
    auto raw = rawName(r.get(), e);
    if (!raw) return raw.error();
    const std::string repaired = fixZipName(*raw);
    std::string name = slashed(repaired);
    if (!prefix.empty() && startsWith(name, prefix)) name.erase(0, prefix.size());
    if (name.empty() || name == ".") continue;
    auto rel = safeJoin(base, name);
    if (!rel) return rel.error();
    if (progress) progress(index + 1, std::max(total, index + 1), lastElement(name));
    if (archive_entry_filetype(e) == AE_IFDIR || endsWith(repaired, "/")) {
      if (Status st = staging.makeFolder(*rel); !st) return st;
      continue;
    }
    // Links and special files in a zip are written as plain files holding their stored data.
    std::string_view linkText;
    if (archive_entry_filetype(e) == AE_IFLNK)
      if (const char* t = archive_entry_symlink(e)) linkText = t;
    if (Status st = staging.writeFile(r.get(), e, *rel, linkText, false); !st) return st;
  }
  return staging.finalize();
}

Status extractTarGz(const fs::path& path, const fs::path& target, bool stripRoot, const ProgressFn& progress) {
  Reader r;
  archive_read_support_filter_gzip(r.get());
  archive_read_support_format_tar(r.get());
  if (Status st = r.openFile(path); !st) return st;
  // libarchive would quietly read an uncompressed tar too; a package said to be gzip must start
  // as one, so the gzip header is checked here before libarchive sees the file.
  if (Status st = r.checkGzipHeader(); !st) return wrapError("无法解压 gzip", st.error());
  if (Status st = r.start(); !st) return st;

  Staging staging(target);
  if (Status st = staging.create(); !st) return st;
  const std::string base = staging.tempText();

  archive_entry* e = nullptr;
  for (int64_t count = 1;; ++count) {
    int rc = archive_read_next_header(r.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return r.error();
    auto raw = rawName(r.get(), e);
    if (!raw) return raw.error();
    std::string name = slashed(fixZipName(*raw));
    if (stripRoot && name.find('/') != std::string::npos && !commonRoot({name}).empty())
      name.erase(0, name.find('/') + 1);
    if (name.empty() || name == ".") continue;
    auto rel = safeJoin(base, name);
    if (!rel) return rel.error();
    if (progress) progress(count, count, lastElement(name));
    const auto type = archive_entry_filetype(e);
    if (type == AE_IFDIR) {
      if (Status st = staging.makeFolder(*rel); !st) return st;
    } else if (type == AE_IFREG && archive_entry_hardlink(e) == nullptr) {
      if (Status st = staging.writeFile(r.get(), e, *rel, {}, true); !st) return st;
    }
    // Hard and symbolic links, devices and pipes are skipped; libarchive skips their data.
  }
  return staging.finalize();
}

}  // namespace

Status Extract(const fs::path& archive, const fs::path& target, std::string_view format, bool stripRoot,
               const ProgressFn& progress) {
  try {
    Utf8ThreadLocale utf8;
    const std::string kind = toLowerAscii(format);
    if (kind == "tar.gz" || kind == "tgz" || kind == "tar") return extractTarGz(archive, target, stripRoot, progress);
    return extractZip(archive, target, stripRoot, progress);
  } catch (const std::exception& ex) {
    return Error{ex.what()};
  }
}

}  // namespace tamsel::archive
