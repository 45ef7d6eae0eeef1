// A connected byte stream between two processes of the same user (the command channel). The
// platform layer implements it over its local socket; the framing above it does not care which.
//
// Threads: one reader and one writer at a time; shut() may be called from any thread and wakes both.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamsel {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads exactly `size` bytes, waiting at most timeoutMs for each piece (negative: no limit).
  // False on end of stream, error, time-out or after shut().
  virtual bool readExact(char* data, size_t size, int timeoutMs) = 0;
  // False when not everything could be written.
  virtual bool writeAll(std::string_view data) = 0;
  // False once the other side hung up or shut() was called; does not consume data.
  virtual bool open() = 0;
  // Ends both directions; a blocked read or write returns.
  virtual void shut() = 0;
};

}  // namespace tamsel
