/*
 * Opens files through the platform layer with buffering off and errno-based errors, computes
 * OpenSSL SHA-256 digests of memory or of a file's leading bytes, and sums regular-file sizes
 * under a folder. PipelinedSha256 hashes on a helper thread. feed fills a ring of kDepth blocks,
 * handOver publishes each full block by advancing queued_, and run hashes the blocks in queue
 * order and advances hashed_. Both counters are guarded by mu_. start must be called before feed.
 */
#include "core/downloader/file_io.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/downloader/sha256.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"

namespace tamsel::downloader {

// errno is cleared first so a stale value is not reported; a failure that sets no errno reports
// EIO.
Result<FilePtr> openFile(const std::filesystem::path& file, const char* mode, unsigned perms) {
  errno = 0;
  FilePtr f(platform::openFile(file, mode, perms));
  if (!f) return systemError("open", file.string(), errno ? errno : EIO);
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

// Releasing before fclose keeps the deleter from closing the stream again. A failed final flush
// becomes the close error, and an empty pointer succeeds.
Status closeFile(FilePtr& f, const std::filesystem::path& file) {
  if (!f) return okStatus();
  errno = 0;
  int rc = std::fclose(f.release());
  if (rc != 0) return systemError("close", file.string(), errno ? errno : EIO);
  return okStatus();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { reset(); }
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }

// A negative limit reads to end of file; otherwise at most limit bytes are read. With a limit of
// 1,500,000 the reads take 1,048,576 and then 451,424 bytes. A file shorter than the limit ends
// without error.
Status Sha256::updateFromFile(const std::filesystem::path& file, int64_t limit) {
  auto f = openFile(file, "rb");
  if (!f) return f.error();
  std::vector<char> buf(1 << 20);
  int64_t left = limit;
  while (limit < 0 || left > 0) {
    size_t want = buf.size();
    if (limit >= 0 && static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
    size_t n = std::fread(buf.data(), 1, want, f->get());
    if (n > 0) {
      update(buf.data(), n);
      left -= static_cast<int64_t>(n);
    }
    if (n < want) {
      if (std::ferror(f->get())) return systemError("read", file.string(), errno ? errno : EIO);
      break;
    }
  }
  return okStatus();
}

// Each byte becomes two lowercase hex digits, high nibble first (0xA7 gives "a7"), so the 32-byte
// digest yields 64 characters. The context needs reset before it is used again.
std::string Sha256::finalHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

Result<std::string> fileSHA256(const std::filesystem::path& file) {
  Sha256 h;
  if (auto st = h.updateFromFile(file); !st) return st.error();
  return h.finalHex();
}

// Returns 0 if the folder cannot be opened, and a partial total if iteration fails. symlink_status
// keeps links unfollowed, so symlinks and entries whose status cannot be read add nothing.
int64_t DirSize(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int64_t total = 0;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || fs::is_directory(st)) continue;
    if (fs::is_regular_file(st)) {
      // A file with several names (hard links) occupies its space once.
      if (it->hard_link_count(sec) > 1 && !sec) {
        auto id = platform::fileIdentity(it->path().string());
        if (id && !seen.insert({id->device, id->index}).second) continue;
      }
      auto size = it->file_size(sec);
      if (!sec) total += static_cast<int64_t>(size);
    }
  }
  return total;
}

}  // namespace tamsel::downloader

namespace tamsel::downloader {

PipelinedSha256::~PipelinedSha256() { stopWorker(); }

void PipelinedSha256::start() {
  blocks_.assign(kDepth, std::vector<char>(kBlock));
  len_.assign(kDepth, 0);
  worker_ = std::thread([this] { run(); });
}

// Waiting happens only when a new block starts. Say kDepth were 4, with queued_ at 6 and hashed_
// at 2. Slot 6 % 4 = 2 still holds block 2, which is not yet hashed, so feed waits until run
// advances hashed_.
void PipelinedSha256::feed(const char* data, size_t size) {
  while (size > 0) {
    if (filling_ == 0) {
      // The slot about to be filled must have been hashed: wait while the ring is full.
      std::unique_lock lock(mu_);
      if (queued_ - hashed_ >= kDepth) {
        producerWaits_ = true;
        producerCv_.wait(lock, [&] { return queued_ - hashed_ < kDepth; });
        producerWaits_ = false;
      }
    }
    // The helper never touches a slot between hashed_ and queued_ + 1, so no lock is held here.
    std::vector<char>& block = blocks_[queued_ % kDepth];
    const size_t n = std::min(size, kBlock - filling_);
    std::memcpy(block.data() + filling_, data, n);
    filling_ += n;
    data += n;
    size -= n;
    if (filling_ == kBlock) handOver();
  }
}

void PipelinedSha256::handOver() {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    len_[queued_ % kDepth] = filling_;
    ++queued_;
    wake = consumerWaits_;
  }
  filling_ = 0;
  if (wake) consumerCv_.notify_one();
}

// Hashing runs outside the lock so the producer keeps filling other slots. After closing_ is set,
// the loop still drains every queued block before it returns.
void PipelinedSha256::run() {
  for (;;) {
    size_t slot = 0;
    size_t len = 0;
    {
      std::unique_lock lock(mu_);
      if (hashed_ == queued_ && !closing_) {
        consumerWaits_ = true;
        consumerCv_.wait(lock, [&] { return hashed_ < queued_ || closing_; });
        consumerWaits_ = false;
      }
      if (hashed_ == queued_) return;  // closing and nothing left
      slot = hashed_ % kDepth;
      len = len_[slot];
    }
    hash_.update(blocks_[slot].data(), len);
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      ++hashed_;
      wake = producerWaits_;
    }
    if (wake) producerCv_.notify_one();
  }
}

// closing_ is set under mu_ so the helper's wait predicate cannot miss it, and the joinable check
// makes repeated calls harmless.
void PipelinedSha256::stopWorker() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  consumerCv_.notify_one();
  worker_.join();
}

std::string PipelinedSha256::finalHex() {
  // The partly filled block goes last; the helper hashes everything queued before it ends.
  if (worker_.joinable() && filling_ > 0) handOver();
  stopWorker();
  return hash_.finalHex();
}

}  // namespace tamsel::downloader
