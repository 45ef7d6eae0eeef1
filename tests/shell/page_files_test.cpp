/*
 * Tests the helpers that serve the page's files. pageFileFor turns a URL path into a relative file
 * name or refuses it. mimeTypeFor picks a content type from the name's ending.
 * withContentSecurityPolicy puts the policy's meta tag into the HTML.
 */
#include "shell/page_files.h"

#include <gtest/gtest.h>

namespace tamsel::shell {
namespace {

// A path must start with a single / and hold only plain segments; a trailing / names the folder's
// index.html. Refused are: empty or relative paths, . and .. segments, the percent-escaped forms,
// backslashes, empty segments from //, and a c: drive segment.
TEST(PageFilesTest, UrlPathsMapToFilesInsideThePageOnly) {
  struct Case {
    const char* path;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-3f2a.js", "assets/index-3f2a.js"},
      {"/assets/", "assets/index.html"},
      {"/a/b/c.css", "a/b/c.css"},
      {"", std::nullopt},
      {"index.html", std::nullopt},
      {"/..", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/assets/../../x", std::nullopt},
      {"/./index.html", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/assets/%2F..%2Fx", std::nullopt},
      {"/a\\..\\b", std::nullopt},
      {"//etc/passwd", std::nullopt},
      {"/a//b", std::nullopt},
      {"/c:/windows", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pageFileFor(c.path), c.file);
  }
  // The explicit length carries the NUL byte into the string_view; a C string would stop at it.
  EXPECT_EQ(pageFileFor(std::string_view("/a\0b", 4)), std::nullopt);
}

// Only the last ending counts, in any letter case, so .MJS is JavaScript and .js.map is JSON. A
// dot in a folder name, no ending, or an unknown one such as .gz gives octet-stream.
TEST(PageFilesTest, MimeTypesByEnding) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"assets/x.MJS", "text/javascript; charset=utf-8"},
      {"assets/index.css", "text/css; charset=utf-8"},
      {"assets/logo.svg", "image/svg+xml"},
      {"assets/font.woff2", "font/woff2"},
      {"favicon.ico", "image/x-icon"},
      {"assets/index.js.map", "application/json; charset=utf-8"},
      {"LICENSE", "application/octet-stream"},
      {"assets.js/file", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mimeTypeFor(c.name), c.type);
  }
}

// The meta tag goes right after the opening head tag, whatever its case or attributes. A <header>
// tag does not count. With no head at all, the tag goes at the very start.
TEST(PageFilesTest, PolicyGoesFirstInTheHead) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentSecurityPolicy) + "\">";
  struct Case {
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"<!doctype html><html><head><script src=x.js></script></head></html>",
       "<!doctype html><html><head>" + meta + "<script src=x.js></script></head></html>"},
      {"<HTML><HEAD lang=\"zh\"><title>t</title></HEAD>", "<HTML><HEAD lang=\"zh\">" + meta + "<title>t</title></HEAD>"},
      // <header> is not <head>: the policy must not land inside the body.
      {"<body><header>x</header></body>", meta + "<body><header>x</header></body>"},
      {"<html><header></header><head></head>", "<html><header></header><head>" + meta + "</head>"},
      {"", meta},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(withContentSecurityPolicy(c.html), c.expected);
  }
}

}  // namespace
}  // namespace tamsel::shell
