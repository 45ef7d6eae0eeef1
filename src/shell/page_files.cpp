/*
 * Pure text functions the scheme handler calls in turn: pageFileFor maps the URL path to a
 * relative resource name, mimeTypeFor picks the type from its ending, and
 * withContentSecurityPolicy rewrites HTML bodies. The lowering helper serves both the type lookup
 * and the head search.
 */
#include "shell/page_files.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace tamsel::shell {
namespace {

// Lowers byte by byte through unsigned char, so UTF-8 bytes are valid tolower input; length and
// positions stay those of the input.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<std::string> pageFileFor(std::string_view urlPath) {
  if (urlPath.empty() || urlPath.front() != '/') return std::nullopt;
  std::string out;
  size_t pos = 1;
  // The <= visits the part after the last slash too. Example: "/assets/x.js" gives "assets" then
  // "x.js", joined as "assets/x.js".
  while (pos <= urlPath.size()) {
    size_t end = urlPath.find('/', pos);
    if (end == std::string_view::npos) end = urlPath.size();
    std::string_view seg = urlPath.substr(pos, end - pos);
    // Escapes and back slashes have no business in our own file names; refusing them closes every
    // encoded way out of the folder.
    if (seg == "." || seg == ".." || seg.find_first_of("\\%:") != std::string_view::npos ||
        seg.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    if (seg.empty() && end != urlPath.size()) return std::nullopt;  // "//"
    if (!seg.empty()) {
      if (!out.empty()) out += '/';
      out += seg;
    }
    pos = end + 1;
  }
  // Example: "/" has no segments and becomes "index.html"; "/docs/" becomes "docs/index.html";
  // "/a.js" stays "a.js".
  if (out.empty() || urlPath.back() == '/') {
    if (!out.empty()) out += '/';
    out += "index.html";
  }
  return out;
}

std::string mimeTypeFor(std::string_view fileName) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Only a dot in the last segment counts, so "v1.2/readme" has no ending and falls to
  // octet-stream.
  size_t slash = fileName.rfind('/');
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    // The ending keeps its dot and is lowered, so "LOGO.PNG" matches ".png".
    std::string ext = lower(base.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (ext == e) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string withContentSecurityPolicy(std::string_view html) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentSecurityPolicy) + "\">";
  const std::string low = lower(html);
  size_t head = low.find("<head");
  // A match must be followed by '>' or white space, so "<header" is passed over and the search
  // resumes after it.
  while (head != std::string::npos) {
    char next = head + 5 < low.size() ? low[head + 5] : '\0';
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) break;
    head = low.find("<head", head + 5);
  }
  if (head != std::string::npos) {
    // Positions found in the lowered copy are valid in html, because lowering keeps every byte in
    // place.
    size_t close = low.find('>', head);
    if (close != std::string::npos) {
      std::string out(html);
      out.insert(close + 1, meta);
      return out;
    }
  }
  // With no head tag, or one never closed, the meta goes before all the text.
  return meta + std::string(html);
}

}  // namespace tamsel::shell
