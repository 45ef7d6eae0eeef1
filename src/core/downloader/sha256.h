// Incremental SHA-256 over OpenSSL's EVP interface, so a download is hashed while it is written.
// One object per transfer; not shared between threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>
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

namespace tamsel::downloader {

// SHA-256 computed on a helper thread, so hashing overlaps with receiving the next block instead of
// adding to the transfer time. feed() copies the block into one of two fixed buffers and returns at
// once unless both are still being hashed. Used by one fetching thread; the helper thread exists
// from start() until finalHex() or destruction.
class PipelinedSha256 {
 public:
  static constexpr size_t kBlock = 256 * 1024;

  PipelinedSha256() = default;
  ~PipelinedSha256();
  PipelinedSha256(const PipelinedSha256&) = delete;
  PipelinedSha256& operator=(const PipelinedSha256&) = delete;

  // The digest state before the helper starts (for example the part of a file fetched earlier).
  Sha256& prefix() { return hash_; }
  void start();
  void feed(const char* data, size_t size);
  std::string finalHex();

 private:
  void run();
  void stopWorker();

  Sha256 hash_;
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> buf_[2];
  size_t len_[2] = {0, 0};
  bool full_[2] = {false, false};
  int next_ = 0;  // buffer the producer fills next; the consumer follows in the same order
  bool closing_ = false;
};

}  // namespace tamsel::downloader
