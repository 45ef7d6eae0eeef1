/*
 * Produces a response body in an HTTP content coding: gzip and zstd go through the archive
 * builder's libarchive filters, and br goes through Brotli's one-shot encoder.
 */
#include "support/content_coding.h"

#include <brotli/encode.h>

#include <stdexcept>

#include "support/archive_builder.h"

namespace tamsel::test {

std::string encodeContent(std::string_view coding, std::string_view data) {
  if (coding == "gzip" || coding == "zstd") return filteredBytes(data, std::string(coding));
  if (coding == "br") {
    // The buffer starts at Brotli's worst-case bound so one call fits; size goes in as capacity
    // and comes back as the bytes written.
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
      throw std::runtime_error("brotli encoding failed");
    }
    out.resize(size);
    return out;
  }
  throw std::invalid_argument("unknown content coding: " + std::string(coding));
}

}  // namespace tamsel::test
