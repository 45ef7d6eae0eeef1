// Arbitrary bytes as a catalog document: decoding, validation, writing and fingerprinting must not
// crash, and whatever decodes must survive its own file form unchanged. The event-driven reader is
// held to the tree oracle of the unit tests, the streaming writer to the tree writer, and (on short
// inputs) the hand-written text patterns to the regular expressions they stand for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "core/catalog/codec.h"
#include "core/catalog/tree_decoder.h"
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

// Counts object keys as the parser meets them. A tree keeps one entry per spelling, so fewer tree
// entries than keys means the document repeats a key, where the two readers may differ.
struct KeyCounter : nlohmann::json_sax<tamsel::Json> {
  size_t keys = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return ++keys, true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

size_t treeKeys(const tamsel::Json& j) {
  size_t n = 0;
  if (j.is_object()) n += j.size();
  if (j.is_structured())
    for (const auto& e : j) n += treeKeys(e);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsel::catalog;
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkPatterns(text);

  auto parsed = parseCatalog(text, 1);
  auto tree = tamsel::parseJson(text);
  if (!tree.ok() && parsed.ok()) fail("decoder accepts what the parser refuses", text);
  if (tree.ok()) {
    KeyCounter counter;
    tamsel::Json::sax_parse(text, &counter);
    // treeKeys recurses; inputs beyond libFuzzer's usual lengths skip this comparison. A tree keeps
    // one entry per key spelling, so documents repeating a key are not compared.
    if (text.size() <= 65536 && counter.keys == treeKeys(*tree)) {
      auto viaTree = oracle::decodeTree(*tree, 1);
      if (parsed.ok() != viaTree.ok()) fail("decoder and tree oracle disagree on acceptance", text);
      if (parsed.ok() && serializeCatalog(*viaTree) != serializeCatalog(*parsed))
        fail("decoder differs from the tree oracle", text);
    }
  }
  if (!parsed) return 0;
  const std::string file = serializeCatalog(*parsed);
  if (file != tamsel::dumpJson(toJson(*parsed))) fail("streaming writer differs from the tree writer", text);

  const auto verdict = parsed->Validate();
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
