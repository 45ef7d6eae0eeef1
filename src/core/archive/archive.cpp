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
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/archive/entry_names.h"
#include "core/common/atomic_file.h"
#include "core/common/log.h"
#include "core/common/text.h"
#include "platform/confined_dir.h"
#include "platform/file_names.h"
#include "platform/thread_locale.h"

namespace tamsel::archive {
namespace {
namespace fs = std::filesystem;

// libarchive reads the archive file in blocks of this size.
constexpr size_t kReadBlock = 1 << 20;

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
    file_ = platform::openFile(path, "rb");
    if (!file_) return systemError("open", path.string(), errno);
    return {};
  }
  // The first bytes of the file (up to one tar block); the file is rewound for libarchive.
  std::string head() {
    std::string bytes(512, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file_));
    std::rewind(file_);
    return bytes;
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
    now(rel, Held::Folder);
    return {};
  }

  // An entry that is not unpacked (device, pipe, socket, a link that cannot be kept). A hard link
  // to it is skipped as well.
  void skip(const std::string& rel) { now(rel, Held::Skipped); }

  // A symbolic link is only noted here and created by createLinks() after every other entry, so
  // no entry is ever written through it. One whose target could lead out of the folder is skipped.
  void addSymlink(const std::string& rel, const std::string& target) {
    if (!symlinkStaysInside(rel, target)) {
      logf("解压时跳过符号链接 {} -> {}：目标不在包内", rel, target);
      skip(rel);
      return;
    }
    now(rel, Held::Link);
    links_[rel] = {seq_++, target};
  }

  // A hard link to `sourceRel`, which an earlier entry must have unpacked; `sourceName` is the
  // link's target as the archive names it (after stripping), for the refusal message.
  Status addHardLink(const std::string& rel, const std::string& sourceRel, const std::string& sourceName) {
    auto it = held_.find(sourceRel);
    if (it == held_.end() || it->second == Held::Folder) return traversalError(sourceName);
    switch (it->second) {
      case Held::File:
        if (auto ec = dir_.linkFile(sourceRel, rel)) return systemError("link", display(rel), ec);
        now(rel, Held::File);
        break;
      case Held::Link:
        // A second name of a symbolic link is a link with the same text, judged from its own folder.
        addSymlink(rel, std::string(links_.at(sourceRel).target));
        break;
      default:
        logf("解压时跳过硬链接 {} -> {}：目标未解压", rel, sourceName);
        skip(rel);
    }
    return {};
  }

  // Creates the noted symbolic links in archive order. A link whose place is taken by a folder,
  // or whose folder is itself a link, is skipped: the content already there stays.
  Status createLinks() {
    std::vector<std::pair<const std::string*, const PendingLink*>> order;
    order.reserve(links_.size());
    for (const auto& [rel, link] : links_) order.emplace_back(&rel, &link);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
    for (const auto& [rel, link] : order) {
      auto ec = dir_.makeSymlink(*rel, link->target);
      if (ec == std::errc::is_a_directory || ec == std::errc::not_a_directory) {
        logf("解压时跳过符号链接 {} -> {}：位置已被目录占用", *rel, link->target);
        continue;
      }
      if (ec) return systemError("symlink", display(*rel), ec);
    }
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
    now(rel, Held::File);
    return {};
  }

  // Replaces the target with the temporary folder. On failure the temporary folder stays.
  //
  // The previous target is moved aside ("<target>.removing-<nanoseconds>") and deleted only once the
  // new content holds the name: deleting it in place would leave, for as long as that takes (or for
  // good when a file cannot be deleted or the process is killed), a half-deleted folder under a
  // name the installed-state row still points to. Between the two renames the target name is free;
  // start-up moves the outgoing folder back when a row still names the missing target.
  Status finalize() {
    if (Status st = createLinks(); !st) return st;
    keep_ = true;
    std::error_code ec;
    fs::path aside;
    if (fs::exists(fs::symlink_status(target_, ec))) {
      aside = target_;
      aside += ".removing-" + nowNanos();
      fs::rename(target_, aside, ec);
      if (ec) return systemError("rename", target_.string(), ec);
    }
    fs::rename(temp_, target_, ec);
    if (ec) {
      Error err = systemError("rename", temp_.string(), ec);
      if (!aside.empty()) fs::rename(aside, target_, ec);
      return err;
    }
    // What cannot be deleted now (a file held open elsewhere) waits under the outgoing name.
    std::optional<Error> ignored;
    if (!aside.empty()) removeTree(aside, ignored);
    return {};
  }

 private:
  std::string display(const std::string& rel) const { return rel.empty() ? temp_.string() : (temp_ / rel).string(); }

  // What a name below the temporary folder holds at this point; a later entry of the same name
  // replaces an earlier one, as when a tar is unpacked.
  enum class Held { File, Folder, Link, Skipped };
  struct PendingLink {
    uint64_t seq;
    std::string target;
  };
  void now(const std::string& rel, Held what) {
    held_[rel] = what;
    if (what != Held::Link) links_.erase(rel);
  }

  fs::path target_;
  fs::path temp_;
  platform::ConfinedDir dir_;
  bool created_ = false;
  bool keep_ = false;
  std::unordered_map<std::string, Held> held_;
  std::unordered_map<std::string, PendingLink> links_;
  uint64_t seq_ = 0;
};

// The link target of a link entry as raw bytes, repaired like entry names; "" when there is none.
std::string linkText(const char* mb, const char* utf8) {
  const char* text = mb ? mb : utf8;
  return text ? slashed(fixZipName(text)) : std::string();
}
std::string hardlinkName(archive_entry* e) {
  return linkText(archive_entry_hardlink(e), archive_entry_hardlink_utf8(e));
}
std::string symlinkTarget(archive_entry* e) {
  return linkText(archive_entry_symlink(e), archive_entry_symlink_utf8(e));
}
bool hasHardlink(archive_entry* e) { return archive_entry_hardlink(e) || archive_entry_hardlink_utf8(e); }
// A hard link entry may carry data of its own (pax allows it); then it is unpacked as a file.
bool carriesData(archive_entry* e) { return archive_entry_size_is_set(e) && archive_entry_size(e) > 0; }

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
    if (hasHardlink(e) && !carriesData(e)) {
      std::string source = hardlinkName(e);
      if (!prefix.empty() && startsWith(source, prefix)) source.erase(0, prefix.size());
      auto sourceRel = safeJoin(base, source);
      if (!sourceRel) return sourceRel.error();
      if (Status st = staging.addHardLink(*rel, *sourceRel, source); !st) return st;
      continue;
    }
    if (archive_entry_filetype(e) == AE_IFLNK && platform::ConfinedDir::symbolicLinks()) {
      staging.addSymlink(*rel, symlinkTarget(e));
      continue;
    }
    // Where links cannot be made, a link entry is a plain file holding its target; other special
    // entries are plain files holding their stored data.
    std::string_view text;
    if (archive_entry_filetype(e) == AE_IFLNK)
      if (const char* t = archive_entry_symlink(e)) text = t;
    if (Status st = staging.writeFile(r.get(), e, *rel, text, false); !st) return st;
  }
  return staging.finalize();
}

enum class Compression { None, Gzip, Xz, Bzip2, Zstd };

struct CompressionInfo {
  const char* name;            // in the "无法解压 <name>：" message
  std::string_view magic;      // the stream's first bytes
  int (*support)(::archive*);  // libarchive's reader for it
};

CompressionInfo compressionInfo(Compression c) {
  using namespace std::string_view_literals;
  switch (c) {
    case Compression::Gzip:
      return {"gzip", "\x1f\x8b\x08"sv, archive_read_support_filter_gzip};
    case Compression::Xz:
      return {"xz", "\xfd\x37zXZ\0"sv, archive_read_support_filter_xz};
    case Compression::Bzip2:
      return {"bzip2", "BZh"sv, archive_read_support_filter_bzip2};
    case Compression::Zstd:
      return {"zstd", "\x28\xb5\x2f\xfd"sv, archive_read_support_filter_zstd};
    case Compression::None:
      break;
  }
  return {"tar", {}, nullptr};
}

// The header of a gzip member is at least 10 bytes; the other formats' first bytes are their magic.
Status checkMagic(Compression c, std::string_view head) {
  const CompressionInfo info = compressionInfo(c);
  const size_t need = c == Compression::Gzip ? 10 : info.magic.size();
  if (head.empty()) return Error{"EOF"};
  if (head.size() < need) return Error{"unexpected EOF"};
  bool ok = startsWith(head, info.magic);
  if (c == Compression::Bzip2) ok = ok && head[3] >= '1' && head[3] <= '9';
  if (!ok) return Error{std::string(info.name) + ": invalid header"};
  return {};
}

// A first block that is a tar header: its checksum matches (computed with unsigned or, as some old
// writers did, signed bytes), or it is all zeros, the end marker of an empty archive.
bool isTarHeader(std::string_view block) {
  if (block.size() < 512) return false;
  if (block.find_first_not_of('\0') == std::string_view::npos) return true;
  std::string_view field = block.substr(148, 8);
  size_t i = field.find_first_not_of(' ');
  if (i == std::string_view::npos || field[i] < '0' || field[i] > '7') return false;
  long stored = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) stored = stored * 8 + (field[i] - '0');
  long unsignedSum = 0, signedSum = 0;
  for (size_t k = 0; k < 512; ++k) {
    const char c = (k >= 148 && k < 156) ? ' ' : block[k];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  return stored == unsignedSum || stored == signedSum;
}

Status extractTar(const fs::path& path, const fs::path& target, Compression compression, bool plainAllowed,
                  bool stripRoot, const ProgressFn& progress) {
  Reader r;
  archive_read_support_format_tar(r.get());
  if (Status st = r.openFile(path); !st) return st;
  // libarchive would quietly read an uncompressed tar, or another compression, too; a package said
  // to be compressed one way must start as such, so its first bytes are checked here. "tar" alone
  // means gzip, as it always has, unless the file is recognisably a plain tar.
  const std::string head = r.head();
  if (plainAllowed && head.compare(0, 2, "\x1f\x8b") != 0 && isTarHeader(head)) compression = Compression::None;
  if (compression != Compression::None) {
    const CompressionInfo info = compressionInfo(compression);
    if (Status st = checkMagic(compression, head); !st)
      return wrapError(std::string("无法解压 ") + info.name, st.error());
    if (info.support(r.get()) < ARCHIVE_WARN) return wrapError(std::string("无法解压 ") + info.name, r.error());
  }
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
    } else if (hasHardlink(e) && !carriesData(e)) {
      std::string source = hardlinkName(e);
      if (stripRoot && source.find('/') != std::string::npos && !commonRoot({source}).empty())
        source.erase(0, source.find('/') + 1);
      auto sourceRel = safeJoin(base, source);
      if (!sourceRel) return sourceRel.error();
      if (Status st = staging.addHardLink(*rel, *sourceRel, source); !st) return st;
    } else if (type == AE_IFREG) {
      if (Status st = staging.writeFile(r.get(), e, *rel, {}, true); !st) return st;
    } else if (type == AE_IFLNK && platform::ConfinedDir::symbolicLinks()) {
      staging.addSymlink(*rel, symlinkTarget(e));
    } else {
      // Devices, pipes and sockets (and links where none can be made); libarchive skips their data.
      staging.skip(*rel);
    }
  }
  return staging.finalize();
}

}  // namespace

struct ZipReader::State {
  // Made first and so gone last: libarchive converts names while the reader lives.
  platform::Utf8ThreadLocale utf8;
  std::optional<Reader> reader;
};

ZipReader::ZipReader() : state_(std::make_unique<State>()) {}
ZipReader::~ZipReader() = default;

Status ZipReader::open(const fs::path& zip) {
  Reader& r = state_->reader.emplace();
  archive_read_support_format_zip_seekable(r.get());
  if (Status st = r.openFile(zip); !st) return st;
  return r.start();
}

Result<std::optional<ZipReader::Entry>> ZipReader::next() {
  if (!state_->reader) return Error{"archive not open"};
  Reader& r = *state_->reader;
  archive_entry* e = nullptr;
  const int rc = archive_read_next_header(r.get(), &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return r.error();
  auto raw = rawName(r.get(), e);
  if (!raw) return raw.error();
  const std::string repaired = fixZipName(*raw);
  Entry entry;
  entry.name = slashed(repaired);
  entry.folder = archive_entry_filetype(e) == AE_IFDIR || endsWith(repaired, "/");
  if (archive_entry_size_is_set(e)) entry.size = archive_entry_size(e);
  return std::optional<Entry>(std::move(entry));
}

Result<size_t> ZipReader::read(void* buffer, size_t size) {
  if (!state_->reader) return Error{"archive not open"};
  const la_ssize_t n = archive_read_data(state_->reader->get(), buffer, size);
  if (n < 0) return state_->reader->error();
  return static_cast<size_t>(n);
}

Status Extract(const fs::path& archive, const fs::path& target, std::string_view format, bool stripRoot,
               const ProgressFn& progress) {
  try {
    platform::Utf8ThreadLocale utf8;
    const std::string kind = toLowerAscii(format);
    struct TarFormat {
      std::string_view name;
      Compression compression;
    };
    static constexpr TarFormat kTarFormats[] = {
        {"tar.gz", Compression::Gzip}, {"tgz", Compression::Gzip},     {"tar", Compression::Gzip},
        {"tar.xz", Compression::Xz},   {"txz", Compression::Xz},       {"tar.bz2", Compression::Bzip2},
        {"tbz2", Compression::Bzip2},  {"tar.zst", Compression::Zstd}, {"tzst", Compression::Zstd},
    };
    for (const auto& f : kTarFormats)
      if (kind == f.name) return extractTar(archive, target, f.compression, kind == "tar", stripRoot, progress);
    return extractZip(archive, target, stripRoot, progress);
  } catch (const std::exception& ex) {
    return Error{ex.what()};
  }
}

}  // namespace tamsel::archive
