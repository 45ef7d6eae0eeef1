// Pure rules: cache names, local addresses, request addresses, report numbers, digests, sizes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "core/downloader/downloader.h"
#include "core/downloader/sha256.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tamsel::downloader {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CacheFileNameTest, MapsCharacterByCharacter) {
  struct Case {
    std::string id, want;
  } cases[] = {
      {"7zip-portable_1.2", "7zip-portable_1.2.zip"},
      {"a b/c\\d:e", "a_b_c_d_e.zip"},
      {"工具", "__.zip"},                 // one "_" per character, not per byte
      {"x😀y", "x_y.zip"},                // four-byte character
      {std::string("a\xff\xfe" "b"), "a__b.zip"},  // invalid bytes count one by one
      {std::string("\xe5\xb7"), "__.zip"},          // cut-off sequence
      {"..", "...zip"},
      {"", ".zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(cacheFileName(c.id), c.want);
  }
}

TEST(LocalSourceTest, IsLocalSource) {
  struct Case {
    std::string address;
    bool local;
  } cases[] = {
      {"file:///C:/pkgs/a.zip", true},
      {"FILE://server/share/a.zip", true},
      {"file://", true},  // seven characters: the "file://" rule already applies
      {"file:/", false},
      {"https://example.invalid/a.zip", false},
      {"http://host/file:///x", false},
      {"C:\\pkgs\\a.zip", true},
      {"d:/pkgs/a.zip", true},
      {"C:a.zip", false},
      {"\\\\server\\share\\a.zip", true},
      {"//server/share/a.zip", true},
      {"relative/a.zip", false},
      {"a.zip", false},
      {"", false},
#ifndef _WIN32
      {"/srv/pkgs/a.zip", true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsLocalSource(c.address), c.local);
  }
}

TEST(LocalSourceTest, FileAddressesBecomePaths) {
  struct Case {
    std::string address, windows, posix;
  } cases[] = {
      {"file:///D:/pkgs/a.zip", "D:/pkgs/a.zip", "D:/pkgs/a.zip"},
      {"file://server/share/a.zip", "server\\share\\a.zip", "server/share/a.zip"},
      {"File:///srv/pkgs/a.zip", "\\srv\\pkgs\\a.zip", "/srv/pkgs/a.zip"},
      {"C:\\pkgs\\a.zip", "C:\\pkgs\\a.zip", "C:\\pkgs\\a.zip"},
      {"\\\\server\\share\\a.zip", "\\\\server\\share\\a.zip", "\\\\server\\share\\a.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(localSourcePath(c.address, true), c.windows);
    EXPECT_EQ(localSourcePath(c.address, false), c.posix);
  }
}

TEST(EscapeUrlTest, RewritesPathAndQuery) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://h/pkgs/a.zip", "http://h/pkgs/a.zip"},
      {"  http://h/a b.zip \n", "http://h/a%20b.zip"},
      {"http://h/工具.zip", "http://h/%E5%B7%A5%E5%85%B7.zip"},
      {"http://h/a%20b.zip", "http://h/a%20b.zip"},
      {"http://h/a%2Fb", "http://h/a/b"},  // the raw form is dropped
      {"http://h:8080/x!y", "http://h:8080/x%21y"},
      {"HTTP://Host/p;a=1,b@c:d$e&f+g", "http://Host/p;a=1,b@c:d$e&f+g"},
      {"http://h/p?b=2&a=1", "http://h/p?a=1&b=2"},
      {"http://h/p?q=a b&k=x%2By+z", "http://h/p?k=x%2By+z&q=a+b"},
      {"http://h/p?z=1&a=3&z=0", "http://h/p?a=3&z=1&z=0"},  // values of one key keep their order
      {"http://h/p?k=%E4%B8%AD&x=/:?", "http://h/p?k=%E4%B8%AD&x=%2F%3A%3F"},
      {"http://h/p?flag", "http://h/p?flag="},
      {"http://h/p?", "http://h/p?"},
      {"http://h/p?a=%zz", "http://h/p?a=%zz"},  // no valid key: the query stays as it was
      {"http://h/p?a=%zz&b=1", "http://h/p?b=1"},
      {"http://h/p#frag ment", "http://h/p#frag ment"},
      {"http://h", "http://h"},
      {"http://h/%zz", "http://h/%zz"},      // bad escape: unchanged
      {"http://h:port/p", "http://h:port/p"},  // bad port: unchanged
      {"http://h/a\x01", "http://h/a\x01"},  // control character: unchanged
      {"://h/p", "://h/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escapeURL(c.in), c.want);
  }
}

TEST(ReportNumbersTest, PercentOf) {
  struct Case {
    int64_t done, total;
    int want;
  } cases[] = {{0, 0, 0}, {5, 0, 0}, {5, -1, 0}, {0, 10, 0}, {1, 3, 33}, {2, 3, 66},
               {999, 1000, 99}, {29, 100, 28} /* floating point: 0.29 × 100 is just below 29 */, {1000, 1000, 100}, {1500, 1000, 100}, {int64_t{1} << 40, (int64_t{1} << 41) + 1, 49}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << "/" << c.total);
    EXPECT_EQ(percentOf(c.done, c.total), c.want);
  }
}

TEST(ReportNumbersTest, RateLimitPauseCountsWholeKiB) {
  EXPECT_EQ(rateLimitPause(64 * 1024, 100), 640ms);
  EXPECT_EQ(rateLimitPause(1023, 1), 0ns);  // short reads are never slowed
  EXPECT_EQ(rateLimitPause(2047, 1), 1s);   // the remainder below one KiB is dropped
  EXPECT_EQ(rateLimitPause(3 * 1024, 7), std::chrono::nanoseconds(428'571'428));
  EXPECT_EQ(rateLimitPause(64 * 1024, 0), 0ns);
  EXPECT_EQ(rateLimitPause(64 * 1024, -5), 0ns);
}

TEST(ReportNumbersTest, RatePacerHoldsTheAverageAtTheLimit) {
  const RatePacer::Clock::time_point t0{};
  RatePacer p(100, t0);
  EXPECT_EQ(p.onRead(64 * 1024, t0), 640ms);
  // Time spent receiving is taken off the next pause instead of being added to it.
  EXPECT_EQ(p.onRead(64 * 1024, t0 + 650ms), 630ms);
  // Short reads add up: 100 reads of 512 bytes are 50 KiB, half a second at 100 KiB/s.
  RatePacer q(100, t0);
  std::chrono::nanoseconds last{};
  for (int i = 0; i < 100; ++i) last = q.onRead(512, t0);
  EXPECT_EQ(last, 500ms);
  // Behind the schedule by less than a second: no pause now, and the schedule stays.
  RatePacer r(100, t0);
  EXPECT_EQ(r.onRead(10 * 1024, t0 + 900ms), 0ns);
  EXPECT_EQ(r.onRead(100 * 1024, t0 + 900ms), 200ms);
  // More than a second behind: a new schedule begins, so no burst follows a slow stretch.
  RatePacer s(100, t0);
  EXPECT_EQ(s.onRead(1024, t0 + 5s), 0ns);
  EXPECT_EQ(s.onRead(100 * 1024, t0 + 5s), 1s);
  // No limit, no pause.
  RatePacer none(0, t0);
  EXPECT_EQ(none.onRead(1 << 20, t0), 0ns);
}

TEST(ReportNumbersTest, ShortDigest) {
  EXPECT_EQ(shortDigest("ba7816bf8f01cfea414140de5dae2223"), "ba7816bf…");
  EXPECT_EQ(shortDigest("12345678"), "12345678…");
  EXPECT_EQ(shortDigest("abc"), "abc");
  EXPECT_EQ(shortDigest(""), "");
  EXPECT_EQ(shortDigest("校验值一二三四五六七"), "校验值一二三四五…");  // never splits a character
}

TEST(ReportNumbersTest, ProgressJsonKeys) {
  Progress p{"t", "downloading", 5, 10, 50, 7, 2, ""};
  EXPECT_EQ(dumpJsonCompact(p.toJson()),
            R"({"toolId":"t","phase":"downloading","done":5,"total":10,"percent":50,"speed":7,"eta":2,"error":""})");
}

std::string oneShotSha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

TEST(FilesTest, FileSha256) {
  test::TempDir dir;
  struct Case {
    std::string content, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than the read buffer and not a multiple of it, so the digest spans several reads.
      {test::patternBytes((3 << 20) + 17), oneShotSha256(test::patternBytes((3 << 20) + 17))},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    auto got = fileSHA256(dir.write("f" + std::to_string(i++), c.content));
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
  auto missing = fileSHA256(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("nope"), std::string::npos);
}

// The hashing thread sees the bytes in the order fed, however the writes cut them: pieces smaller
// than a block, one write spanning more blocks than the ring holds, a last block partly filled, and
// an earlier part hashed before the thread starts.
TEST(FilesTest, PipelinedSha256MatchesOneShotDigest) {
  constexpr size_t kBlock = PipelinedSha256::kBlock;
  constexpr size_t kRing = PipelinedSha256::kBlock * PipelinedSha256::kDepth;
  struct Case {
    const char* name;
    size_t prefix;  // bytes hashed through prefix() before start()
    size_t size;    // bytes fed after
    size_t piece;   // bytes per feed() call (0: one call)
  } cases[] = {
      {"nothing", 0, 0, 0},
      {"one byte", 0, 1, 0},
      {"exactly one block", 0, kBlock, 0},
      {"small pieces around the ring twice, last block partial", 0, 2 * kRing + 123, 7 * 1024 + 3},
      {"one write longer than the ring", 0, kRing + kBlock + 5, 0},
      {"pieces that straddle blocks", 0, 3 * kBlock, kBlock - 1},
      {"an earlier part first", 1000, kBlock + 17, 64 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = test::patternBytes(c.prefix + c.size, 7);
    PipelinedSha256 h;
    h.prefix().update(data.data(), c.prefix);
    h.start();
    const size_t piece = c.piece == 0 ? std::max<size_t>(c.size, 1) : c.piece;
    for (size_t at = c.prefix; at < data.size(); at += piece)
      h.feed(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(h.finalHex(), oneShotSha256(data));
  }
}

TEST(FilesTest, DirSizeAddsFilesBelowAndSkipsLinks) {
  test::TempDir dir;
  dir.write("a", std::string(100, 'x'));
  dir.write("sub/b", std::string(20, 'x'));
  dir.write("sub/deeper/c", std::string(3, 'x'));
  fs::create_directories(dir / "empty");
  fs::create_directory_symlink(dir / "sub", dir / "link");  // would count "sub" twice if followed
  EXPECT_EQ(DirSize(dir.path()), 123);
  EXPECT_EQ(DirSize(dir / "sub"), 23);
  EXPECT_EQ(DirSize(dir / "missing"), 0);
  EXPECT_EQ(DirSize(dir / "empty"), 0);
}

TEST(FilesTest, DirSizeCountsHardLinkedFileOnce) {
  test::TempDir dir;
  dir.write("bin/tool", std::string(1000, 'x'));
  dir.write("other", std::string(7, 'x'));
  fs::create_hard_link(dir / "bin/tool", dir / "bin/tool-alias");
  fs::create_hard_link(dir / "bin/tool", dir / "tool-again");
  EXPECT_EQ(DirSize(dir.path()), 1007);
  // Below a folder that holds only one of the names, that name still counts.
  EXPECT_EQ(DirSize(dir / "bin"), 1000);
}

}  // namespace
}  // namespace tamsel::downloader
