// Rules for serving the embedded page: which URL maps to which embedded file, the MIME type of each
// file, and the Content-Security-Policy added to the HTML documents. Pure functions on text, used by
// the URL scheme handler on the UI thread and tested without a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::shell {

inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageHost = "tamsel";
inline constexpr std::string_view kStartUrl = "app://tamsel/index.html";

// Scripts, styles, fonts, images and connections only from the app itself; inline styles are allowed
// because the page's components set style attributes; nothing may frame the page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'";

// The embedded file for a URL path ("/", "/index.html", "/assets/x.js"): the relative file name, or
// nothing when the path leaves the page's folder or is malformed. The directory "/" is index.html.
std::optional<std::string> pageFileFor(std::string_view urlPath);

// MIME type by file name ending, with a charset for text types; "application/octet-stream" otherwise.
std::string mimeTypeFor(std::string_view fileName);

// The HTML with a CSP <meta> element placed first in <head> (or at the very start without a head),
// so that it applies before any script or style of the document is seen.
std::string withContentSecurityPolicy(std::string_view html);

}  // namespace tamsel::shell
