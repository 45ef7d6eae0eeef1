// Incremental SHA-256 over OpenSSL's EVP interface, so a download is hashed while it is written.
// One object per transfer; not shared between threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

// SHA-256 computed on a helper thread of its own, fed by the writes, so that a download with a digest
// takes about as long as the slower of receiving and hashing rather than their sum. feed() copies
// into the block being filled and hands each full block to the helper through a ring of kDepth
// blocks; it waits only when all of them are still queued (the memory stays bounded at
// kDepth × kBlock). Blocks are hashed in the order fed. Blocks of 256 KiB measured faster than
// larger ones (bench/downloader/README.md). Used by one fetching thread; the helper
// exists from start() until finalHex() or destruction.
class PipelinedSha256 {
 public:
  static constexpr size_t kBlock = 256 * 1024;
  static constexpr size_t kDepth = 8;

  PipelinedSha256() = default;
  ~PipelinedSha256();
  PipelinedSha256(const PipelinedSha256&) = delete;
  PipelinedSha256& operator=(const PipelinedSha256&) = delete;

  // The digest state before the helper starts (for example the part of a file fetched earlier).
  Sha256& prefix() { return hash_; }
  void start();
  void feed(const char* data, size_t size);
  // Hashes what is left, ends the helper and gives the digest of everything fed.
  std::string finalHex();

 private:
  void run();
  void handOver();  // queues the block being filled
  void stopWorker();

  Sha256 hash_;
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable producerCv_;
  std::condition_variable consumerCv_;
  std::vector<std::vector<char>> blocks_;
  std::vector<size_t> len_;
  // Blocks handed over and blocks hashed so far; block n lives in slot n % kDepth. Guarded by mu_.
  uint64_t queued_ = 0;
  uint64_t hashed_ = 0;
  bool producerWaits_ = false;
  bool consumerWaits_ = false;
  bool closing_ = false;
  size_t filling_ = 0;  // bytes in the block being filled (slot queued_ % kDepth); producer only
};

}  // namespace tamsel::downloader
