// A small document fetched whole into a file (the catalog document and its signature): only the body
// of a 200 answer is kept, a body past its size limit is cut off as it arrives, and a document asked
// for with the validators of an earlier answer may come back as "not modified", without a body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "core/common/error.h"
#include "core/http/http.h"

namespace tamsel::http {

// What a server said identifies one version of a document (ETag, Last-Modified). Sent back as
// If-None-Match (or, without an ETag, If-Modified-Since), they ask for the document only when it
// changed.
struct Validators {
  std::string etag;
  std::string lastModified;

  bool empty() const { return etag.empty() && lastModified.empty(); }
  bool operator==(const Validators&) const = default;
};

struct FileResult {
  Status status;
  // The body went past the size limit; the transfer was stopped and the file removed.
  bool tooLarge = false;
  // The server answered 304 to the validators that were sent: the document is the one they came
  // from. Nothing was written.
  bool notModified = false;
  // The validators of the final answer (empty when it named none).
  Validators validators;
  // The final answer's status code; 0 when none arrived.
  long code = 0;
};

// GET `address` with `options` into `path` (created or truncated, also for an empty body). Fails on
// a transport error or time-out, with "HTTP <status line>" for any status but 200 (and but 304 when
// `ifChanged` holds validators), and when the body is larger than `maxBytes` (counted after the
// content coding is undone). A stop request ends the transfer at once.
FileResult fetchToFile(const std::string& address, const std::filesystem::path& path, const Options& options,
                       int64_t maxBytes, std::stop_token stop = {}, const Validators& ifChanged = {});

}  // namespace tamsel::http
