// A small document fetched whole into a file (the catalog document): only the body of a 200 answer
// is kept, and a body past its size limit is cut off as it arrives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "core/common/error.h"
#include "core/http/http.h"

namespace tamsel::http {

struct FileResult {
  Status status;
  // The body went past the size limit; the transfer was stopped and the file removed.
  bool tooLarge = false;
};

// GET `address` with `options` into `path` (created or truncated, also for an empty body). Fails on
// a transport error or time-out, with "HTTP <status line>" for any status but 200, and when the body
// is larger than `maxBytes`. A stop request ends the transfer at once.
FileResult fetchToFile(const std::string& address, const std::filesystem::path& path, const Options& options,
                       int64_t maxBytes, std::stop_token stop = {});

}  // namespace tamsel::http
