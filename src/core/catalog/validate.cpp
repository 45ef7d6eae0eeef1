/*
 * Checks a parsed catalog before it is accepted. Snapshot::Validate checks each tool and then
 * hands off to Release::Validate, and both stop at the first rule that fails and return its error
 * text. The two pattern matchers read the text once, front to back, with no backtracking.
 */
#include "core/catalog/validate.h"

#include <fmt/format.h>

#include <unordered_set>

#include "core/catalog/model.h"
#include "core/common/text.h"

namespace tamsel::catalog {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || isDigit(c); }
bool isAlnum(char c) { return isLowerAlnum(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool matchesVersionPattern(std::string_view s) {
  size_t i = 0;
  // The leading 'v' is optional. For "v1.2.0-rc.1" the matcher skips it, reads 1, 2 and 0 across
  // the dots, then checks that every character of "rc.1" after the dash is allowed.
  if (i < s.size() && s[i] == 'v') ++i;
  // \d+(\.\d+)*: numbers separated by single dots, neither starting nor ending with a dot.
  for (;;) {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return false;
    // A dot is taken only when a digit follows it, so "1." or "1..2" leaves i on the dot, and the
    // dash test below then fails.
    if (i + 1 < s.size() && s[i] == '.' && isDigit(s[i + 1])) {
      ++i;
      continue;
    }
    break;
  }
  if (i == s.size()) return true;
  // (-[0-9A-Za-z.\-]+)?
  if (s[i] != '-' || i + 1 == s.size()) return false;
  for (++i; i < s.size(); ++i) {
    if (!isAlnum(s[i]) && s[i] != '.' && s[i] != '-') return false;
  }
  return true;
}

bool matchesIDPattern(std::string_view s) {
  // At most 64 characters in all, and the first must be a lowercase letter or a digit, which gives
  // the 0 to 63 further characters the pattern allows.
  if (s.empty() || s.size() > 64 || !isLowerAlnum(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!isLowerAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Each field is trimmed before it is checked. Version, URL and SHA256 are required and MinVersion
// may be empty. The hash must be exactly 64 hex digits, in either letter case.
Status Release::Validate() const {
  std::string_view version = trimSpace(Version);
  if (version.empty()) return Error{"客户端发布信息缺少版本号（若暂不发布，请把 Release 整段删掉）"};
  if (!matchesVersionPattern(version))
    return Error{fmt::format("客户端版本号格式非法：{}（示例 1.2.0）", quote(version))};
  std::string_view url = trimSpace(URL);
  if (url.empty()) return Error{"客户端发布信息缺少安装包下载地址"};
  if (!startsWith(url, "http://") && !startsWith(url, "https://"))
    return Error{fmt::format("安装包下载地址必须是 http(s) 直链：{}", quote(url))};
  std::string_view sha = trimSpace(SHA256);
  if (sha.empty()) return Error{"客户端发布信息缺少安装包 SHA256（自动替换自身必须能校验完整性）"};
  if (sha.size() != 64) return Error{fmt::format("安装包 SHA256 应为 64 位十六进制，实际 {} 位", sha.size())};
  for (char c : sha) {
    if (!isDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F'))
      return Error{"安装包 SHA256 含非十六进制字符"};
  }
  std::string_view minVersion = trimSpace(MinVersion);
  if (!minVersion.empty() && !matchesVersionPattern(minVersion))
    return Error{fmt::format("最低可用版本号格式非法：{}", quote(minVersion))};
  if (Size < 0) return Error{"安装包大小不能为负"};
  return {};
}

Status Snapshot::Validate() const {
  if (Tools) {
    // The set holds views into each tool's ID, which stay valid because Tools is not changed
    // during the loop. The release is checked only after every tool passes.
    std::unordered_set<std::string_view> seen;
    seen.reserve(Tools->size());
    for (const Tool& t : *Tools) {
      if (!matchesIDPattern(t.ID))
        return Error{fmt::format("工具 id 非法（仅允许小写字母数字与 -_.）：{}", quote(t.ID))};
      if (!seen.insert(t.ID).second) return Error{fmt::format("工具 id 重复：{}", t.ID)};
      if (trimSpace(t.Name).empty()) return Error{fmt::format("工具 {} 缺少名称", t.ID)};
      if (trimSpace(t.Pkg.URL).empty()) return Error{fmt::format("工具 {} 缺少下载地址", t.ID)};
      if (trimSpace(t.Launch.Entry).empty()) return Error{fmt::format("工具 {} 缺少启动入口", t.ID)};
      if (t.Launch.Entry.find("..") != std::string::npos)
        return Error{fmt::format("工具 {} 启动入口禁止包含 ..", t.ID)};
    }
  }
  if (Release) return Release->Validate();
  return {};
}

}  // namespace tamsel::catalog
