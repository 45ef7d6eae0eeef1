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

#include <cstdint>
#include <filesystem>
#include <functional>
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

}  // namespace tamsel::archive
