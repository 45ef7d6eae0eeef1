// Arbitrary bytes as a catalog document: decoding, validation, writing and fingerprinting must not
// crash, and whatever decodes must survive its own file form unchanged. Short inputs also hold the
// hand-written text patterns to the regular expressions they stand for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "core/catalog/codec.h"
#include "core/catalog/validate.h"

namespace {

void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void checkPatterns(const std::string& text) {
  // std::regex recurses per character; keep its inputs short.
  if (text.size() > 200) return;
  static const std::regex version{std::string(tamsel::catalog::kVersionPattern)};
  static const std::regex id{std::string(tamsel::catalog::kIDPattern)};
  if (tamsel::catalog::matchesVersionPattern(text) != std::regex_match(text, version)) fail("version pattern", text);
  if (tamsel::catalog::matchesIDPattern(text) != std::regex_match(text, id)) fail("id pattern", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsel::catalog;
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkPatterns(text);

  auto parsed = parseCatalog(text, 1);
  if (!parsed) return 0;
  const auto verdict = parsed->Validate();
  const std::string file = serializeCatalog(*parsed);
  const std::string fp = catalogFingerprint(*parsed);
  if (fp.size() != 64) fail("fingerprint", fp);

  auto again = parseCatalog(file, 1);
  if (!again) fail("own file form does not parse", again.error().message);
  if (serializeCatalog(*again) != file) fail("file form changed on a second round", file);
  if (catalogFingerprint(*again) != fp) fail("fingerprint changed on a second round", file);
  const auto verdict2 = again->Validate();
  if (verdict.ok() != verdict2.ok() || (!verdict.ok() && verdict.error() != verdict2.error()))
    fail("validation changed on a second round", file);
  return 0;
}
