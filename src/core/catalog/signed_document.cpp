/*
 * Implements the acceptance checks for a signed catalog, and each check returns nothing on success
 * or a Refused holding a reason and a log detail. verifyDocument tries every trusted key against
 * the exact bytes. checkFreshness checks the serial and then passes the expiry to checkExpiry,
 * which can also be called alone for an expiry that was kept. refusalText turns a reason into page
 * text, and splitKeyList reads the trusted keys from a setting.
 */
#include "core/catalog/signed_document.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/common/text.h"
#include "core/signing/ed25519.h"

namespace tamsel::catalog {

// Splits on separators and drops empty pieces. Only the first copy of a duplicate is kept,
// compared case-sensitively, and order is preserved. For example, "a, b;;a\tc" gives ["a", "b",
// "c"].
std::vector<std::string> splitKeyList(std::string_view text) {
  std::vector<std::string> keys;
  std::string current;
  auto flush = [&] {
    if (!current.empty() && std::find(keys.begin(), keys.end(), current) == keys.end()) keys.push_back(current);
    current.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  return keys;
}

std::string_view refusalText(Refusal r) {
  switch (r) {
    case Refusal::Unsigned: return "工具内容没有签名，已拒绝更新";
    case Refusal::BadSignature: return "工具内容签名无效，已拒绝更新";
    case Refusal::Incomplete: return "工具内容缺少序号或有效期，已拒绝更新";
    case Refusal::RolledBack: return "工具内容比已接受的旧，可能被回退，已拒绝更新";
    case Refusal::Expired: return "工具内容已过期，暂时收不到更新，继续使用本地内容";
    case Refusal::BadKeys: return "内置的内容公钥无效，无法校验工具内容";
  }
  // This is reached only for a value outside the named enumerators, and it falls back to the
  // bad-signature text.
  return "工具内容签名无效，已拒绝更新";
}

// The first key that verifies wins and is written to `key`. On a refusal, `key` is left untouched.
// A blank signature is refused before any key is tried.
std::optional<Refused> verifyDocument(std::string_view bytes, std::string_view signature,
                                      const std::vector<std::string>& keys, std::string& key) {
  if (trimSpace(signature).empty()) return Refused{Refusal::Unsigned, "签名文件为空"};
  size_t broken = 0;
  bool malformed = false;
  for (const auto& k : keys) {
    switch (signing::verify(bytes, signature, k)) {
      case signing::Check::Valid: key = k; return std::nullopt;
      case signing::Check::BadKey: ++broken; break;
      case signing::Check::BadSignature: malformed = true; break;
      case signing::Check::Mismatch: break;
    }
  }
  // An empty key list also ends here, because 0 broken keys equals 0 keys.
  if (broken == keys.size()) return Refused{Refusal::BadKeys, fmt::format("{} 个受信任的公钥都无效", keys.size())};
  // A badly formed signature takes priority over plain mismatches. The mismatch detail counts only
  // usable keys: with 3 keys of which 1 is broken, it reports 2.
  if (malformed) return Refused{Refusal::BadSignature, "签名不是 64 字节的 base64 文本"};
  return Refused{Refusal::BadSignature,
                 fmt::format("签名与 {} 个受信任的公钥都不符（内容或签名被改动，或用了别的私钥）", keys.size() - broken)};
}

std::optional<Refused> checkExpiry(const Timestamp& expires, SystemTime now) {
  // A zero time means no expiry was given. An expiry exactly equal to `now` already counts as
  // expired.
  if (!expires.time) return Refused{Refusal::Incomplete, "没有有效期（Expires）"};
  if (*expires.time <= now) return Refused{Refusal::Expired, fmt::format("有效期至 {}，已过期", expires.text())};
  return std::nullopt;
}

std::optional<Refused> checkFreshness(const Snapshot& doc, int64_t newestSerial, SystemTime now) {
  // Only a strictly smaller serial counts as a rollback, so a new fetch of the document last
  // accepted passes. The serial is checked before the expiry, so a document missing both reports
  // the missing serial.
  if (doc.Serial <= 0) return Refused{Refusal::Incomplete, "没有序号（Serial）"};
  if (doc.Serial < newestSerial) {
    return Refused{Refusal::RolledBack, fmt::format("序号 {} 小于已接受的 {}", doc.Serial, newestSerial)};
  }
  return checkExpiry(doc.Expires, now);
}

}  // namespace tamsel::catalog
