/*
 * Writes one JSON string literal straight into the buffer, escaping quotes, backslashes, control
 * characters and the HTML-sensitive characters.
 */
#include "core/common/json_writer.h"

#include "core/common/json.h"
#include "core/common/text.h"

namespace tamsel {

void JsonTextWriter::text(std::string_view s) {
  // This check comes first because the byte loop below copies other bytes unchanged and could not
  // repair a broken sequence.
  if (!isValidUtf8(s)) {
    // Rare: let the tree writer apply its replacement rule for broken sequences.
    out_.append(dumpJsonCompact(Json(std::string(s))));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\f': out_.append("\\f"); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '\t': out_.append("\\t"); break;
      case '<': out_.append("\\u003c"); break;
      case '>': out_.append("\\u003e"); break;
      case '&': out_.append("\\u0026"); break;
      default:
        if (c < 0x20) {
          out_.append("\\u00");
          out_.push_back(kHex[c >> 4]);
          out_.push_back(kHex[c & 0x0F]);
        } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
          out_.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
          i += 2;
        } else {
          out_.push_back(static_cast<char>(c));
        }
    }
  }
  out_.push_back('"');
}

}  // namespace tamsel
