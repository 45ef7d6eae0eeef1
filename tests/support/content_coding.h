// Response bodies in an HTTP content coding, as a server would send them with Content-Encoding.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::test {

// `data` in the coding "gzip", "zstd" or "br"; throws std::invalid_argument for any other name.
std::string encodeContent(std::string_view coding, std::string_view data);

}  // namespace tamsel::test
