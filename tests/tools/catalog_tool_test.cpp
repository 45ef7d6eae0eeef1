/*
 * Tests the catalog maker's validate, fill and release commands. They run the tool through runTool
 * and compare its exit code, stdout and stderr, or call loadCatalogFile, packageFileFor,
 * fillPackages and fillRelease directly. Each failure must carry the message
 * catalog::Catalog::Load itself gives, and each written file must equal serializeCatalog's output
 * and load in the client. Exit code 0 means success, 1 a refused catalog or input, and any other
 * nonzero code a command-line mistake. A failing command leaves both its input and its output path
 * as they were.
 */
#include "catalog_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/catalog/codec.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tamsel::tools {
namespace {
namespace fs = std::filesystem;
using test::readWholeFile;
using test::TempDir;

// SHA-256 of the five bytes "hello" and of the empty file.
constexpr const char* kHelloSha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// `extra` is spliced in raw just before the closing brace, so it must begin with a comma; the name
// is always "Tool " followed by the id.
std::string toolJson(const std::string& id, const std::string& url, const std::string& extra = "") {
  return R"({"ID":")" + id + R"(","Name":"Tool )" + id + R"(","Version":"1.0.0","Pkg":{"URL":")" + url +
         R"("},"Launch":{"Entry":"run"})" + extra + "}";
}

// Joins the tool objects with commas and inserts `release` as raw JSON. For example,
// catalogJson({}) gives {"Version":1,"Tools":[],"Release":null}.
std::string catalogJson(const std::vector<std::string>& tools, const std::string& release = "null") {
  std::string list;
  for (const auto& t : tools) list += (list.empty() ? "" : ",") + t;
  return R"({"Version":1,"Tools":[)" + list + R"(],"Release":)" + release + "}";
}

// Parses a written file with the client's codec and turns a parse failure into a non-fatal test
// failure that shows the client's message, returning an empty Snapshot.
catalog::Snapshot reload(const fs::path& file) {
  auto parsed = catalog::parseCatalog(readWholeFile(file), 1);
  EXPECT_TRUE(parsed) << parsed.error().message;
  return parsed ? *parsed : catalog::Snapshot{};
}

TEST(CatalogToolValidate, FailuresPrintTheClientsOwnMessage) {
  const std::string sha64(64, 'a');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"malformed JSON", R"({"Tools":[)"},
      {"not an object", "[1,2]"},
      {"bad id", catalogJson({toolJson("Bad Id", "u")})},
      {"duplicate id", catalogJson({toolJson("a", "u"), toolJson("a", "u")})},
      {"no name", catalogJson({R"({"ID":"a","Name":"  ","Pkg":{"URL":"u"},"Launch":{"Entry":"x"}})"})},
      {"no address", catalogJson({toolJson("a", " ")})},
      {"no entry", catalogJson({R"({"ID":"a","Name":"A","Pkg":{"URL":"u"},"Launch":{"Entry":""}})"})},
      {"entry leaves the folder", catalogJson({R"({"ID":"a","Name":"A","Pkg":{"URL":"u"},"Launch":{"Entry":"bin/../x"}})"})},
      {"release version", catalogJson({}, R"({"Version":"V1.2","URL":"https://h/x.zip","SHA256":")" + sha64 + R"("})")},
      {"release address", catalogJson({}, R"({"Version":"1.2","URL":"HTTPS://h/x.zip","SHA256":")" + sha64 + R"("})")},
      {"release digest length", catalogJson({}, R"({"Version":"1.2","URL":"https://h/x","SHA256":")" + std::string(63, 'a') + R"("})")},
      {"negative size", catalogJson({}, R"({"Version":"1.2","URL":"https://h/x","SHA256":")" + sha64 + R"(","Size":-1})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path file = dir.write("catalog.json", c.text);
    // The client's own refusal supplies the expected text, so the tool is compared with the real
    // message rather than a copied string.
    auto client = catalog::Catalog::Load(file, false);
    ASSERT_FALSE(client) << "the fixture must be one the client refuses";

    // The library entry point is expected to fail with exactly the client's message, just as the
    // command does below.
    auto loaded = loadCatalogFile(file);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, client.error().message);

    // The command writes only that message and a newline to stderr, exits 1, and prints nothing on
    // stdout.
    ToolRun r = runTool(dir, {"validate", file.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, client.error().message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readWholeFile(file), c.text) << "validate never writes";
  }
}

TEST(CatalogToolValidate, GoodCatalogAndMissingFile) {
  TempDir dir;
  fs::path file = dir.write("catalog.json", catalogJson({toolJson("a", "u"), toolJson("b", "u")}));
  ToolRun ok = runTool(dir, {"validate", file.string()});
  EXPECT_EQ(ok.code, 0) << ok.err;
  // Success prints the path, then the validity note and the number of tools, on stdout.
  EXPECT_EQ(ok.out, file.string() + "：有效，2 个工具\n");

  // The client would seed a sample catalog for a missing file; a maker wants to hear it is missing.
  ToolRun missing = runTool(dir, {"validate", (dir / "nope.json").string()});
  // A missing file exits 1 with its own message, and no sample catalog is created in its place.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "清单文件不存在：" + (dir / "nope.json").string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "nope.json"));

  ToolRun usage = runTool(dir, {"validate"});
  EXPECT_NE(usage.code, 0);
  EXPECT_NE(usage.code, 1) << "a command-line mistake is told apart from a bad catalog";
}

TEST(CatalogToolPackages, FileNameComesFromTheAddress) {
  const fs::path dir = "/pkgs";
  struct Case {
    const char* url;
    const char* file;  // nullptr: refused
  } cases[] = {
      {"https://h/a/tool-1.0.zip", "tool-1.0.zip"},
      {"https://h/a/tool.zip?token=1#x", "tool.zip"},
      {"https://h/a/my%20tool.tar.gz", "my tool.tar.gz"},
      {"  tool.zip  ", "tool.zip"},
      {"C:\\pkgs\\win.zip", "win.zip"},
      {"https://h/a/..", nullptr},
      {"https://h/a/%2e%2e", nullptr},
      {"https://h/a/..%2F..%2Fetc%2Fpasswd", nullptr},
      {"https://h/a/x%5Cy.zip", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The expected names come from the address's last segment, with the query and fragment
    // dropped, %-escapes decoded and spaces trimmed, and a backslash path also gives its last
    // part. Addresses that decode to "..", that hold a separator after decoding, or that are empty
    // are refused.
    auto file = packageFileFor(c.url, dir);
    if (c.file) {
      ASSERT_TRUE(file) << file.error().message;
      EXPECT_EQ(*file, dir / c.file);
    } else {
      EXPECT_FALSE(file);
    }
  }
}

TEST(CatalogToolFill, WritesDigestAndSizeAndKeepsEverythingElse) {
  TempDir dir;
  // a.zip holds the five bytes of hello and "b c.tar.gz" is empty, so the two digest constants
  // above apply; tool b reaches its file through %20 in its address.
  dir.write("pkgs/a.zip", "hello");
  dir.write("pkgs/b c.tar.gz", "");
  // Fields that fill does not own, including markup characters and a false flag, must come through
  // the rewrite unchanged.
  const std::string extra = R"(,"Desc":"<x> & y","Tags":["t"],"Visible":false)";
  fs::path file = dir.write("catalog.json", catalogJson({toolJson("a", "http://h/p/a.zip?v=1", extra),
                                                         toolJson("b", "http://h/p/b%20c.tar.gz")}));
  const catalog::Snapshot before = reload(file);

  ToolRun r = runTool(dir, {"fill", file.string(), "--packages", (dir / "pkgs").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // On the first run both tools get a digest and size, so the summary reads two updated and none
  // unchanged.
  EXPECT_EQ(r.out, "已写入 " + file.string() + "：2 个工具已更新，0 个未变\n");

  catalog::Snapshot after = reload(file);
  ASSERT_EQ(after.toolCount(), 2u);
  const auto& a = (*after.Tools)[0];
  const auto& b = (*after.Tools)[1];
  EXPECT_EQ(a.Pkg.SHA256, kHelloSha);
  EXPECT_EQ(a.Pkg.Size, 5);
  EXPECT_EQ(b.Pkg.SHA256, kEmptySha);
  EXPECT_EQ(b.Pkg.Size, 0);
  // Only the two package fields changed.
  auto expectA = (*before.Tools)[0];
  expectA.Pkg.SHA256 = kHelloSha;
  expectA.Pkg.Size = 5;
  EXPECT_EQ(a, expectA);
  EXPECT_TRUE(catalog::Catalog::Load(file, false)) << "the client loads what fill wrote";
  // Written in the client's own file form.
  EXPECT_EQ(readWholeFile(file), catalog::serializeCatalog(after));

  // A second run finds the digest and size already right, so both tools count as unchanged and
  // none as filled.
  auto again = fillPackages(file, dir / "pkgs");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->filled, 0);
  EXPECT_EQ(again->unchanged, 2);
}

TEST(CatalogToolFill, NeverWritesACatalogItCouldNotComplete) {
  TempDir dir;
  dir.write("pkgs/a.zip", "hello");
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: compare with the client's message
  } cases[] = {
      {"a package is missing", catalogJson({toolJson("a", "http://h/a.zip"), toolJson("b", "http://h/b.zip")}),
       "工具 b：安装包不存在或不是文件：" + (dir / "pkgs" / "b.zip").string()},
      {"an address without a file name", catalogJson({toolJson("a", "http://h/a.zip"), toolJson("c", "http://h/..")}),
       "工具 c：下载地址里没有安装包文件名：http://h/.."},
      {"the catalog is invalid", catalogJson({toolJson("a", "http://h/a.zip"), toolJson("a", "http://h/a.zip")}), ""},
  };
  // Each case is checked twice: through the command with -o, which must not create out.json, and
  // through fillPackages in place, which must leave the input text as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir.write("catalog.json", c.text);
    std::string expected = c.error;
    // An empty expected error stands for the client's own load message for the file just written.
    if (expected.empty()) expected = catalog::Catalog::Load(file, false).error().message;

    ToolRun r = runTool(dir, {"fill", file.string(), "--packages", (dir / "pkgs").string(), "-o",
                          (dir / "out.json").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, expected + "\n");
    EXPECT_FALSE(fs::exists(dir / "out.json"));
    auto inPlace = fillPackages(file, dir / "pkgs");
    EXPECT_FALSE(inPlace);
    EXPECT_EQ(readWholeFile(file), c.text);
  }
  // Every problem is named at once, not one per run.
  fs::path file = dir.write("catalog.json", catalogJson({toolJson("x", "http://h/x.zip"), toolJson("y", "http://h/y.zip")}));
  auto both = fillPackages(file, dir / "pkgs");
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().message.find("工具 x："), std::string::npos);
  EXPECT_NE(both.error().message.find("\n工具 y："), std::string::npos);
}

TEST(CatalogToolFill, OutputFileLeavesTheInputAlone) {
  TempDir dir;
  dir.write("pkgs/a.zip", "hello");
  const std::string text = catalogJson({toolJson("a", "http://h/a.zip")});
  fs::path file = dir.write("catalog.json", text);
  // With an output path the result lands in out/catalog.json, a folder that did not exist before,
  // while the source keeps its text.
  auto r = fillPackages(file, dir / "pkgs", dir / "out" / "catalog.json");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(readWholeFile(file), text);
  EXPECT_EQ((*reload(dir / "out" / "catalog.json").Tools)[0].Pkg.SHA256, kHelloSha);
}

TEST(CatalogToolRelease, FillsTheRecordFromThePackage) {
  TempDir dir;
  fs::path pkg = dir.write("tamsel-1.2.0.zip", "hello");
  // The existing record holds older values, including Notes and MinVersion, which are not given
  // below and so must be kept.
  fs::path file = dir.write(
      "catalog.json",
      catalogJson({toolJson("a", "u")},
                  R"({"Version":"1.1.0","URL":"https://old/x.zip","SHA256":")" + std::string(64, 'b') +
                      R"(","Notes":"旧说明","Channel":"beta","MinVersion":"1.0.0"})"));

  // The digest and size come from the package file, --force sets Force, --channel replaces beta,
  // and --published-at is stored as given, offset included.
  ToolRun r = runTool(dir, {"release", file.string(), "--package", pkg.string(), "--version", "1.2.0", "--url",
                        "https://h/tamsel-1.2.0.zip", "--channel", "stable", "--force", "--published-at",
                        "2026-05-01T08:00:00+08:00"});
  ASSERT_EQ(r.code, 0) << r.err;
  catalog::Snapshot after = reload(file);
  ASSERT_TRUE(after.Release);
  catalog::Release expected{.Version = "1.2.0",
                            .URL = "https://h/tamsel-1.2.0.zip",
                            .SHA256 = kHelloSha,
                            .Size = 5,
                            .Notes = "旧说明",  // not given: kept
                            .Force = true,
                            .MinVersion = "1.0.0",
                            .Channel = "stable",
                            .PublishedAt = "2026-05-01T08:00:00+08:00"};
  EXPECT_EQ(*after.Release, expected);
  EXPECT_EQ(after.toolCount(), 1u);

  // Without a time the record is stamped now, in a form the client reads.
  ReleaseInput in;
  in.package = pkg;
  in.version = "1.2.1";
  in.url = "https://h/x.zip";
  auto rel = fillRelease(file, in);
  ASSERT_TRUE(rel) << rel.error().message;
  EXPECT_TRUE(parseRFC3339(rel->PublishedAt)) << rel->PublishedAt;
  EXPECT_TRUE(rel->Force) << "an existing Force stays when --force is not given";
}

TEST(CatalogToolRelease, RefusesWhatTheClientWouldRefuse) {
  TempDir dir;
  fs::path pkg = dir.write("pkg.zip", "hello");
  const std::string text = catalogJson({toolJson("a", "u")});
  fs::path file = dir.write("catalog.json", text);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"version", {"--version", "1.2.0+b1", "--url", "https://h/x.zip"}, "客户端版本号格式非法：\"1.2.0+b1\"（示例 1.2.0）"},
      {"address", {"--version", "1.2.0", "--url", "ftp://h/x.zip"}, "安装包下载地址必须是 http(s) 直链：\"ftp://h/x.zip\""},
      {"minimum version", {"--version", "1.2.0", "--url", "https://h/x", "--min-version", "1.x"}, "最低可用版本号格式非法：\"1.x\""},
  };
  // Each refused input exits 1 with a message that quotes the bad value, and the catalog file
  // keeps its text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"release", file.string(), "--package", pkg.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = runTool(dir, args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(readWholeFile(file), text);
  }
  // A package path that does not exist exits 1 with a message naming that path, and the catalog
  // stays unchanged.
  ToolRun noPackage = runTool(dir, {"release", file.string(), "--package", (dir / "none.zip").string(), "--version",
                                "1.2.0", "--url", "https://h/x"});
  EXPECT_EQ(noPackage.code, 1);
  EXPECT_EQ(noPackage.err, "安装包不存在或不是文件：" + (dir / "none.zip").string() + "\n");
  EXPECT_EQ(readWholeFile(file), text);
}

}  // namespace
}  // namespace tamsel::tools
