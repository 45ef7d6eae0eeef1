// Incremental SHA-256 over OpenSSL's EVP interface, so a download is hashed while it is written.
// One object per transfer; not shared between threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/common/error.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tamsel::downloader {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void reset();
  void update(const void* data, size_t size);
  // Feeds the first `limit` bytes of a file (all of it when limit is negative).
  Status updateFromFile(const std::filesystem::path& file, int64_t limit = -1);
  // 64 lower-case hex digits; the object must be reset before further use.
  std::string finalHex();

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace tamsel::downloader
