// A ByteStream over bytes in memory: reads come from `input`, writes collect in `output`. For the
// framing's tests and fuzzer, where a socket would add nothing but timing.
#pragma once

#include <cstring>
#include <string>

#include "core/common/byte_stream.h"

namespace tamsel::testing {

class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string in = {}) : input(std::move(in)) {}

  bool readExact(char* data, size_t size, int /*timeoutMs*/) override {
    if (shut_ || input.size() - at_ < size) return false;
    std::memcpy(data, input.data() + at_, size);
    at_ += size;
    return true;
  }
  bool writeAll(std::string_view data) override {
    if (shut_ || writeFails) return false;
    output.append(data);
    return true;
  }
  bool open() override { return !shut_; }
  void shut() override { shut_ = true; }

  std::string input;
  std::string output;
  bool writeFails = false;

 private:
  size_t at_ = 0;
  bool shut_ = false;
};

}  // namespace tamsel::testing
