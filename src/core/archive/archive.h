// Unpacking a downloaded package (zip, or tar: plain or compressed) into a tool's folder.
//
// The result is built in a temporary sibling of the target ("<target>.tmp-<nanoseconds>") and
// replaces the target only after every entry was written, so a failed extraction leaves an existing
// target untouched and removes its temporary folder. An existing target is first renamed to
// "<target>.removing-<nanoseconds>", the temporary folder takes its name, and only then is the old
// content deleted; what cannot be deleted stays under that outgoing name (the application's
// start-up removes such folders, or puts one back when its row still names the target).
// Entries are streamed to disk through platform::ConfinedDir: no entry name, link entry or
// existing object can make a write land outside the temporary folder. Hard links to earlier files
// of the package are reproduced (as copies where the file system refuses them); symbolic links
// whose target stays inside the package are created after every other entry (where the system
// offers them), others are skipped and logged; devices, pipes and sockets are skipped.
//
// Threads: Extract runs entirely on the calling thread (the install task's thread) and keeps no
// state between calls; concurrent calls for different targets are independent. The caller owns
// the archive file, which is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::archive {

// Progress of one extraction. Called synchronously on the thread that called Extract, once per
// entry that is not skipped by name, after the entry's path was accepted and before it is written:
//   zip: done = 1-based position of the entry in the archive (skipped entries count), total = the
//        number of entries in the archive;
//   tar: done = total = entries read so far (links, devices and other skipped types included), so a
//        percentage computed from them is always 100.
// `name` is the last element of the entry's name after the top folder was stripped; the view is
// valid only during the call. The callback must not throw.
using ProgressFn = std::function<void(int64_t done, int64_t total, std::string_view name)>;

// Unpacks `archive` into `target` (which need not exist). `format` is matched after lower-casing:
// "tar.gz"/"tgz" read gzip-compressed tar, "tar.xz"/"txz" xz, "tar.bz2"/"tbz2" bzip2 and
// "tar.zst"/"tzst" zstd; "tar" reads a plain tar when the file starts with a valid tar header and
// gzip-compressed tar otherwise; anything else reads zip. With `stripRoot`,
// a zip whose entries share one top folder loses it, and every tar entry loses its own first
// folder. Returns the user-facing error text on failure.
Status Extract(const std::filesystem::path& archive, const std::filesystem::path& target, std::string_view format,
               bool stripRoot, const ProgressFn& progress = {});

// Reading a zip entry by entry without unpacking it (the client update takes its one program out
// of its package this way). Names are read as Extract reads them: repaired to UTF-8 where the
// archive stored them in the local code page, "\" turned into "/". Error texts are the system's
// (the file) or libarchive's (the content), without a prefix.
//
// Threads: an object is made, used and destroyed on one thread, which reads multibyte text as
// UTF-8 while the object lives (platform/thread_locale.h).
class ZipReader {
 public:
  struct Entry {
    std::string name;
    bool folder = false;
    int64_t size = -1;  // as the header declares it; -1 when it declares none
  };

  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens `zip` at its first entry; opening again starts over.
  Status open(const std::filesystem::path& zip);
  // The next entry's header; nullopt after the last entry.
  Result<std::optional<Entry>> next();
  // Up to `size` bytes of the data of the entry next() gave last; 0 at its end. Damaged data (a
  // failed check sum, say) is an error.
  Result<size_t> read(void* buffer, size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tamsel::archive
