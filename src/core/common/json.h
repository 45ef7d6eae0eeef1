// JSON reading and writing with the rules every file and message of the client follows.
//
// Reading: keys match fields without regard to ASCII letter case, unknown keys are ignored, and a
// value of the wrong type (or null) leaves only its field unchanged. When several keys match one
// field, the last one in the document wins.
// Writing: field order as built (ordered_json), two-space indent, no trailing newline, and "<", ">",
// "&", U+2028, U+2029 escaped as \u003c, \u003e, \u0026, \u2028, \u2029; invalid UTF-8 becomes U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel {

using Json = nlohmann::ordered_json;

// Parses a whole document. The error text names the parser's complaint.
Result<Json> parseJson(std::string_view text);

// Indented form (files).
std::string dumpJson(const Json& value);
// Compact form (fingerprints, events).
std::string dumpJsonCompact(const Json& value);

// Decodes the fields of one JSON object. A value that is not an object has no fields.
class JsonFields {
 public:
  explicit JsonFields(const Json& value) : value_(value) {}

  // Calls fn for every entry whose key matches `key`, in document order.
  void each(std::string_view key, const std::function<void(const Json&)>& fn) const;
  // The last matching entry, or nullptr.
  const Json* find(std::string_view key) const;

  void read(std::string_view key, std::string& out) const;
  void read(std::string_view key, bool& out) const;
  void read(std::string_view key, int64_t& out) const;
  void read(std::string_view key, int& out) const;
  void read(std::string_view key, double& out) const;

 private:
  const Json& value_;
};

// A JSON integer that fits T, as Go-style decoding would accept it (no fractions, no overflow).
bool jsonToInt64(const Json& v, int64_t& out);

}  // namespace tamsel
