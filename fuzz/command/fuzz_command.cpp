// Arbitrary bytes as what a command-line connection sends: the frame reader and the request decoder
// must not crash, refuse what they cannot read, and whatever decodes must come back unchanged from
// its own encoding. The same bytes as an import file's content must not crash its decoder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/command_protocol.h"
#include "support/memory_stream.h"

namespace cmd = tamsel::app::command;

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkRequest(std::string_view body) {
  auto r = cmd::decodeRequest(body);
  if (!r) {
    if (r.error().message.empty()) fail("refusal without a reason");
    return;
  }
  auto again = cmd::decodeRequest(tamsel::dumpJsonCompact(r->toJson()));
  if (!again) fail("a decoded request does not decode from its own encoding");
  if (again->command != r->command || again->ids != r->ids || again->all != r->all || again->document != r->document) {
    fail("a decoded request changed through its own encoding");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  tamsel::testing::MemoryStream stream(bytes);
  if (auto body = cmd::readFrameBody(stream, 0)) {
    if (body->empty() || body->size() > cmd::kMaxFrame) fail("frame outside its limits");
    checkRequest(*body);
  }
  checkRequest(bytes);
  if (auto doc = tamsel::parseJson(bytes)) (void)cmd::decodeInstalledSet(*doc);
  return 0;
}
