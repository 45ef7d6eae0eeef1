/*
 * Wraps the nlohmann parser and writer with the client's rules. Parse exceptions become Error
 * values, and both dump forms pass through one HTML-safe escape pass. JsonFields matches keys
 * without regard to case and leaves a field unchanged when no matching value has a usable type.
 */
#include "core/common/json.h"

#include <limits>

#include "core/common/text.h"

namespace tamsel {
namespace {

// Works on UTF-8 bytes. U+2028 and U+2029 are the byte runs E2 80 A8 and E2 80 A9, and i skips the
// two trailing bytes once a run is replaced.
std::string escapeForHtml(std::string text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

// "<", ">" and "&" appear only inside strings once a document is serialised, so escaping the
// output text is the same as escaping every string in it.
std::string dumpJson(const Json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
  return escapeForHtml(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::string dumpJsonCompact(const Json& value) {
  return escapeForHtml(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonFields::each(std::string_view key, const std::function<void(const Json&)>& fn) const {
  if (!value_.is_object()) return;
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    if (equalFoldAscii(it.key(), key)) fn(it.value());
  }
}

const Json* JsonFields::find(std::string_view key) const {
  const Json* found = nullptr;
  // Every match overwrites found, so the last one in document order is returned.
  each(key, [&](const Json& v) { found = &v; });
  return found;
}

bool jsonToInt64(const Json& v, int64_t& out) {
  // An unsigned value above the int64 maximum, or any floating-point number, is refused and out is
  // left as it was.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

void JsonFields::read(std::string_view key, std::string& out) const {
  // Each matching key with the right type assigns in turn. For {"a":"x","A":1}, a string read
  // gives "x" and an int64 read gives 1.
  each(key, [&](const Json& v) {
    if (v.is_string()) out = v.get<std::string>();
  });
}

void JsonFields::read(std::string_view key, bool& out) const {
  each(key, [&](const Json& v) {
    if (v.is_boolean()) out = v.get<bool>();
  });
}

void JsonFields::read(std::string_view key, int64_t& out) const {
  each(key, [&](const Json& v) {
    int64_t n;
    if (jsonToInt64(v, n)) out = n;
  });
}

void JsonFields::read(std::string_view key, int& out) const {
  each(key, [&](const Json& v) {
    int64_t n;
    // A value outside the int range, such as 3000000000, is skipped rather than truncated.
    if (jsonToInt64(v, n) && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
      out = static_cast<int>(n);
  });
}

void JsonFields::read(std::string_view key, double& out) const {
  each(key, [&](const Json& v) {
    if (v.is_number()) out = v.get<double>();
  });
}

}  // namespace tamsel
