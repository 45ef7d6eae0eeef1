// Small file helpers for the downloader: opening with UTF-8 paths on every system and errno-based
// error texts. Used only inside this module.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/common/error.h"

namespace tamsel::downloader {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// `mode` as for fopen ("rb", "wb", "ab"); a created file gets `perms` (less the umask) where the
// system has permission bits. The stream is unbuffered: callers read and write large blocks.
Result<FilePtr> openFile(const std::filesystem::path& file, const char* mode, unsigned perms = 0644);

// Closes the stream, reporting a failed final flush.
Status closeFile(FilePtr& f, const std::filesystem::path& file);

}  // namespace tamsel::downloader
