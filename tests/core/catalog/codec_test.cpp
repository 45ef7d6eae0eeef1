/*
 * Tests for the catalog reader and writer. parseCatalog turns JSON text into a Snapshot and takes
 * a default version for documents that lack one. serializeCatalog writes the snapshot back in an
 * indented form, and catalogFingerprint digests a compact form of part of it. The tests check
 * byte-for-byte round trips, case-insensitive keys, the split between absent (null) and empty
 * lists, and that a wrongly typed value fails with a message naming its field path. Several tests
 * cross-check the event-driven reader and streaming writer against oracle::decodeTree over a
 * parseJson tree and against dumpJson(toJson(...)), and demand identical output and identical
 * error text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/catalog/codec.h"
#include "core/catalog/tree_decoder.h"

namespace tamsel::catalog {
namespace {

// One tool with every field set, one with every optional part absent, an empty category list
// inside nothing, and a release: the whole file form in one fixture.
const char* const kFile = R"({
  "Version": 3,
  "UpdatedAt": "2024-05-01T10:20:30+08:00",
  "Categories": [
    {
      "ID": "dev",
      "Name": "开发工具",
      "Icon": "code",
      "Order": 3
    }
  ],
  "Tools": [
    {
      "ID": "jsonfmt",
      "Name": "JSON \u003c格式化\u003e \u0026 co",
      "Version": "1.4.2",
      "Category": "dev",
      "Desc": "line\nbreak \"quoted\" \\ tab\t",
      "Tags": [
        "JSON",
        "开发"
      ],
      "Icon": "https://icons.example/j.png?a=1\u0026b=2",
      "IconKind": "code",
      "IconColor": "amber",
      "Author": "Vexlo",
      "Homepage": "https://j.example",
      "Pkg": {
        "URL": "https://dl.example/jsonfmt-1.4.2.zip",
        "Size": 6920601,
        "SHA256": "abc",
        "Archive": "zip",
        "StripRoot": true
      },
      "Launch": {
        "Kind": "installer",
        "Entry": "setup.exe",
        "Args": [
          "/S",
          "--dir=x"
        ],
        "WorkDir": "bin",
        "RunAsAdmin": true,
        "SingleInstance": true,
        "RunPath": "%ProgramFiles%\\J\\j.exe",
        "RunName": "j.exe",
        "MatchName": "jsonfmt",
        "OpenDirPath": "%ProgramFiles%\\J"
      },
      "Visible": false
    },
    {
      "ID": "bare",
      "Name": "Bare",
      "Version": "",
      "Category": "",
      "Desc": "",
      "Tags": null,
      "Icon": "",
      "IconKind": "",
      "IconColor": "",
      "Author": "",
      "Homepage": "",
      "Pkg": {
        "URL": "x.zip",
        "Size": 0,
        "SHA256": "",
        "Archive": "",
        "StripRoot": false
      },
      "Launch": {
        "Kind": "",
        "Entry": "x.exe",
        "Args": [],
        "WorkDir": "",
        "RunAsAdmin": false,
        "SingleInstance": false,
        "RunPath": "",
        "RunName": "",
        "MatchName": "",
        "OpenDirPath": ""
      },
      "Visible": null
    }
  ],
  "Release": {
    "Version": "1.2.0",
    "URL": "https://dl.example/c.exe",
    "SHA256": "aa",
    "Size": 12,
    "Notes": "a \u003c b",
    "Force": true,
    "MinVersion": "1.0.0",
    "Channel": "beta",
    "PublishedAt": "2024-05-01"
  }
})";

TEST(CatalogCodecTest, FileFormRoundTripsByteForByte) {
  auto s = parseCatalog(kFile, 1);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(serializeCatalog(*s), kFile);

  // Tools is a shared pointer to a vector and is null when the list is absent, so it is checked
  // before indexing.
  ASSERT_TRUE(s->Tools && s->Tools->size() == 2);
  const Tool& full = (*s->Tools)[0];
  // The escapes are decoded on reading and the writer escapes these characters again, which is why
  // the byte comparison above still holds.
  EXPECT_EQ(full.Name, "JSON <格式化> & co");
  EXPECT_EQ(full.Icon, "https://icons.example/j.png?a=1&b=2");
  EXPECT_EQ(full.Visible, std::optional<bool>(false));
  EXPECT_EQ(full.Launch.Args, (std::vector<std::string>{"/S", "--dir=x"}));
  EXPECT_EQ(full.Pkg.Size, 6920601);
  const Tool& bare = (*s->Tools)[1];
  EXPECT_FALSE(bare.Tags.has_value()) << "null stays absent";
  ASSERT_TRUE(bare.Launch.Args.has_value()) << "[] stays present";
  EXPECT_TRUE(bare.Launch.Args->empty());
  // Visible: null reads as absent, which IsVisible treats as shown.
  EXPECT_FALSE(bare.Visible.has_value());
  EXPECT_EQ(s->Version, 3);
  // +08:00 is kept as an offset of 8 × 3600 = 28800 seconds, and the round trip above shows the
  // text is written back with that offset rather than in UTC.
  EXPECT_EQ(s->UpdatedAt.offsetSeconds, 8 * 3600);
  ASSERT_TRUE(s->Release);
  EXPECT_EQ(s->Release->Notes, "a < b");
}

// A signed document's serial and expiry are read and written (after the save time); documents
// without them are written as before, and a catalog made from one does not keep them in its file.
TEST(CatalogCodecTest, SerialAndExpiryOfASignedDocument) {
  // Serial and Expires sit after UpdatedAt and before Categories, and the writer must put them
  // back in exactly that place for the byte comparisons below to hold.
  const char* const doc =
      "{\n  \"Version\": 1,\n  \"UpdatedAt\": \"2026-06-01T00:00:00Z\",\n  \"Serial\": 1780272000,\n"
      "  \"Expires\": \"2026-07-01T08:00:00+08:00\",\n  \"Categories\": null,\n  \"Tools\": [],\n"
      "  \"Release\": null\n}";
  auto s = parseCatalog(doc, 0);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->Serial, 1780272000);
  EXPECT_EQ(s->Expires.text(), "2026-07-01T08:00:00+08:00");
  EXPECT_EQ(serializeCatalog(*s), doc);
  // The tree writer over toJson must give the same text as serializeCatalog, so both writers place
  // and format the signing fields alike.
  EXPECT_EQ(dumpJson(toJson(*s)), doc);

  // There is no Version key, so the default 0 applies. A Serial of 0 and an Expires that does not
  // parse both leave their fields at zero, and neither is then written.
  auto unreadable = parseCatalog(R"({"Serial":0,"Expires":"next month"})", 0);
  ASSERT_TRUE(unreadable.ok());
  EXPECT_TRUE(unreadable->Expires.isZero()) << "an unreadable expiry is none, which a signed document may not have";
  EXPECT_EQ(serializeCatalog(*unreadable).find("Serial"), std::string::npos);
  EXPECT_EQ(serializeCatalog(*unreadable).find("Expires"), std::string::npos);
}

TEST(CatalogCodecTest, AbsentAndEmptyTopLevelListsStayApart) {
  struct Case {
    const char* doc;
    const char* want;
  };
  // The first case keeps Tools as [] and Categories as null. The second has no keys at all and
  // shows the defaults: Version from the caller (1), the zero time written as
  // 0001-01-01T00:00:00Z, and every list and the release null.
  const Case cases[] = {
      {R"({"Version":1,"UpdatedAt":"2024-05-01T10:20:30Z","Categories":null,"Tools":[],"Release":null})",
       "{\n  \"Version\": 1,\n  \"UpdatedAt\": \"2024-05-01T10:20:30Z\",\n  \"Categories\": null,\n"
       "  \"Tools\": [],\n  \"Release\": null\n}"},
      {R"({})",
       "{\n  \"Version\": 1,\n  \"UpdatedAt\": \"0001-01-01T00:00:00Z\",\n  \"Categories\": null,\n"
       "  \"Tools\": null,\n  \"Release\": null\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto s = parseCatalog(c.doc, 1);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(serializeCatalog(*s), c.want);
  }
}

TEST(CatalogCodecTest, LowerCaseKeysReadLikeCapitalisedOnes) {
  // Every key here is lower case, nested records included, so reading must match names without
  // regard to ASCII case and fill the same fields a capitalised document would.
  const char* lower = R"({"version":2,"updatedat":"2024-05-01T10:20:30Z",
    "categories":[{"id":"dev","name":"开发工具","icon":"code","order":3}],
    "tools":[{"id":"jsonfmt","name":"JSON 格式化","version":"1.4.2","category":"dev","desc":"d","tags":["a"],
      "icon":"i","iconkind":"code","iconcolor":"amber","author":"A","homepage":"h",
      "pkg":{"url":"u","size":5,"sha256":"abc","archive":"zip","striproot":true},
      "launch":{"kind":"installer","entry":"e.exe","args":["-x"],"workdir":"w","runasadmin":true,
        "singleinstance":true,"runpath":"rp","runname":"rn","matchname":"mn","opendirpath":"od"},
      "visible":false}],
    "release":{"version":"1.2.0","url":"https://x","sha256":"s","size":9,"notes":"n","force":true,
      "minversion":"1.0","channel":"beta","publishedat":"p"}})";
  std::string upper = lower;
  auto a = parseCatalog(lower, 1);
  ASSERT_TRUE(a.ok());
  // The same document through the writer, which uses the capitalised names.
  auto b = parseCatalog(serializeCatalog(*a), 1);
  ASSERT_TRUE(b.ok());
  // Equal text from both readings shows that nothing read through the lower-case keys was lost or
  // put in the wrong field.
  EXPECT_EQ(serializeCatalog(*a), serializeCatalog(*b));

  ASSERT_TRUE(a->Tools && a->Tools->size() == 1);
  const Tool& t = a->Tools->front();
  Tool want;
  want.ID = "jsonfmt";
  want.Name = "JSON 格式化";
  want.Version = "1.4.2";
  want.Category = "dev";
  want.Desc = "d";
  want.Tags = std::vector<std::string>{"a"};
  want.Icon = "i";
  want.IconKind = "code";
  want.IconColor = "amber";
  want.Author = "A";
  want.Homepage = "h";
  want.Pkg = {"u", 5, "abc", "zip", true};
  want.Launch.Kind = "installer";
  want.Launch.Entry = "e.exe";
  want.Launch.Args = std::vector<std::string>{"-x"};
  want.Launch.WorkDir = "w";
  want.Launch.RunAsAdmin = true;
  want.Launch.SingleInstance = true;
  want.Launch.RunPath = "rp";
  want.Launch.RunName = "rn";
  want.Launch.MatchName = "mn";
  want.Launch.OpenDirPath = "od";
  want.Visible = false;
  EXPECT_EQ(t, want);
  EXPECT_EQ(a->Version, 2);
  ASSERT_TRUE(a->Categories && a->Categories->size() == 1);
  // Aggregate initialisers follow each record's field order: Category is ID, Name, Icon, Order;
  // Release is Version, URL, SHA256, Size, Notes, Force, MinVersion, Channel, PublishedAt.
  EXPECT_EQ(a->Categories->front(), (Category{"dev", "开发工具", "code", 3}));
  ASSERT_TRUE(a->Release);
  EXPECT_EQ(*a->Release, (Release{"1.2.0", "https://x", "s", 9, "n", true, "1.0", "beta", "p"}));
}

TEST(CatalogCodecTest, MissingVersionTakesTheCallersDefault) {
  // The result is dereferenced without checking ok(), since every document here is well formed.
  // The VERSION key shows the match ignores case even in all capitals.
  EXPECT_EQ(parseCatalog(R"({"Tools":[]})", 1)->Version, 1);
  EXPECT_EQ(parseCatalog(R"({"Tools":[]})", 0)->Version, 0);
  EXPECT_EQ(parseCatalog(R"({"VERSION":7})", 0)->Version, 7);
}

TEST(CatalogCodecTest, UnknownKeysNullsAndRepeatedKeys) {
  // These values are skipped rather than refused: unknown keys at any depth (the Tools inside
  // Extra is not read), nulls and an unreadable time. The same record under two spellings is
  // merged into one rather than the later one replacing the earlier.
  const char* doc = R"({"Extra":{"x":[1,{"Tools":"not read"}]},"UpdatedAt":"yesterday","Version":null,
    "Tools":[{"ID":"a","Name":null,"Pkg":{"URL":"u","Size":7},"pkg":{"Archive":"zip"},"Visible":null,
              "Launch":null,"unknown":[{},"x",1.5]}],
    "release":{"Version":"1.0.0"},"Release":{"URL":"https://x"}})";
  auto s = parseCatalog(doc, 1);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->Version, 1) << "null is no value";
  EXPECT_TRUE(s->UpdatedAt.isZero()) << "an unreadable time leaves the field empty";
  // Categories does not appear in the document, so its pointer stays null.
  EXPECT_FALSE(s->Categories);
  ASSERT_TRUE(s->Tools && s->Tools->size() == 1);
  const Tool& t = (*s->Tools)[0];
  // Name: null leaves the default empty string instead of failing.
  EXPECT_EQ(t.Name, "");
  EXPECT_EQ(t.Pkg.URL, "u") << "two spellings of Pkg fill one record";
  EXPECT_EQ(t.Pkg.Archive, "zip");
  EXPECT_EQ(t.Pkg.Size, 7);
  EXPECT_FALSE(t.Visible.has_value());
  ASSERT_TRUE(s->Release);
  // release and Release fill the same Release record, each adding the field it carries.
  EXPECT_EQ(s->Release->Version, "1.0.0");
  EXPECT_EQ(s->Release->URL, "https://x");
}

// A fetched catalog replaces the user's, so a value of the wrong type must fail the document rather
// than read as "no tools", "shown" or "size 0".
TEST(CatalogCodecTest, WronglyTypedValuesFailTheDocument) {
  // Each error has the form 字段 <path> 应为<type>. The path uses the capitalised name even when the
  // key was written in lower case (the tools: 7 case), and list indices appear in brackets.
  struct Case {
    const char* doc;
    const char* error;
  };
  // Only values of the right JSON type count. A quoted number, a fraction, an exponent form such
  // as 1E2, and 2^63, one past the int64 range, are all refused as integers. A null inside a list
  // is refused even though a null field is skipped.
  const Case cases[] = {
      {R"({"Tools":"x"})", "字段 Tools 应为数组"},
      {R"({"Tools":{"ID":"a"}})", "字段 Tools 应为数组"},
      {R"({"tools":7})", "字段 Tools 应为数组"},
      {R"({"Categories":{"ID":"a"}})", "字段 Categories 应为数组"},
      {R"({"Tools":[7]})", "字段 Tools[0] 应为对象"},
      {R"({"Tools":[{"ID":"a"},null]})", "字段 Tools[1] 应为对象"},
      {R"({"Tools":[{"ID":"a"},[]]})", "字段 Tools[1] 应为对象"},
      {R"({"Categories":[{"ID":"a","Order":"1"}]})", "字段 Categories[0].Order 应为整数"},
      {R"({"Tools":[{"ID":"a","Visible":"false"}]})", "字段 Tools[0].Visible 应为布尔值"},
      {R"({"Tools":[{"ID":"a"},{"ID":"b","Pkg":{"Size":"12MB"}}]})", "字段 Tools[1].Pkg.Size 应为整数"},
      {R"({"Tools":[{"Pkg":{"Size":1.5}}]})", "字段 Tools[0].Pkg.Size 应为整数"},
      {R"({"Tools":[{"Pkg":{"Size":1E2}}]})", "字段 Tools[0].Pkg.Size 应为整数"},
      {R"({"Tools":[{"Pkg":{"Size":9223372036854775808}}]})", "字段 Tools[0].Pkg.Size 应为整数"},
      {R"({"Tools":[{"Pkg":{"StripRoot":1}}]})", "字段 Tools[0].Pkg.StripRoot 应为布尔值"},
      {R"({"Tools":[{"Pkg":"u"}]})", "字段 Tools[0].Pkg 应为对象"},
      {R"({"Tools":[{"Launch":[]}]})", "字段 Tools[0].Launch 应为对象"},
      {R"({"Tools":[{"Launch":{"Args":"-x"}}]})", "字段 Tools[0].Launch.Args 应为数组"},
      {R"({"Tools":[{"Launch":{"Args":["-x",{}]}}]})", "字段 Tools[0].Launch.Args[1] 应为文本"},
      {R"({"Tools":[{"Tags":["a",1]}]})", "字段 Tools[0].Tags[1] 应为文本"},
      {R"({"Tools":[{"Tags":[null]}]})", "字段 Tools[0].Tags[0] 应为文本"},
      {R"({"Tools":[{"ID":5}]})", "字段 Tools[0].ID 应为文本"},
      {R"({"Tools":[{"Name":["a"]}]})", "字段 Tools[0].Name 应为文本"},
      {R"({"Version":"2"})", "字段 Version 应为整数"},
      {R"({"UpdatedAt":20240501})", "字段 UpdatedAt 应为文本"},
      {R"({"Release":"1.2.0"})", "字段 Release 应为对象"},
      {R"({"Release":{"Size":"1"}})", "字段 Release.Size 应为整数"},
      {R"({"Release":{"Force":"true"}})", "字段 Release.Force 应为布尔值"},
      {R"({"Serial":"5"})", "字段 Serial 应为整数"},
      {R"({"Expires":20260701})", "字段 Expires 应为文本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto s = parseCatalog(c.doc, 0);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, c.error);
    // The tree oracle agrees, word for word.
    auto tree = oracle::decodeTree(*parseJson(c.doc), 0);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().message, c.error);
  }
}

TEST(CatalogCodecTest, MalformedDocumentsFail) {
  // The cases are empty and truncated text, top-level values that are not objects (array, null,
  // string, number) and a second value after the first. Only a non-empty message is required.
  for (const char* doc : {"", "{", R"({"Tools":[}")", "[]", "null", "\"catalog\"", "42", "{} {}"}) {
    SCOPED_TRACE(doc);
    auto s = parseCatalog(doc, 1);
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(s.error().message.empty());
  }
}

// The event-driven decoder against the tree oracle, and the streaming writer against the tree
// writer, on documents that exercise every value form the parser can produce.
TEST(CatalogCodecTest, EventAndTreeReadingsAgree) {
  // The documents include keys repeated under different casing, int64 extremes, extra whitespace,
  // every string escape, bytes before the object, and values the catalog ignores, such as floats
  // and an overlong number inside an unknown key.
  const std::string docs[] = {
      kFile,
      R"({"tools":[{"id":"x","pkg":{"url":"u"},"PKG":{"size":3},"launch":{"args":["1","b"]},"tags":null}],)"
      R"("Categories":[{"id":"c"},{}],"release":{"version":"1"},"RELEASE":{"url":"u"},"x":[[[{}]]]})",
      R"({"Version":9223372036854775807,"Tools":[{"ID":"a","Pkg":{"Size":-9223372036854775808}}]})",
      R"({"serial":7,"Expires":"2026-07-01T00:00:00+08:00","SERIAL":8,"expires":"not a time"})",
      R"({"UpdatedAt":"2024-05-01T10:20:30.000000001-01:00","Release":null,"Tools":null,"Categories":[]})",
      "{\"Tools\":[{\"Name\":\"\\u2028 \\u0001 \\u007f \\/ \\ud83d\\ude00 \u00e9\"}]}",
      "\xEF\xBB\xBF{\"Version\":-0}",
      R"( {"Version" : 7 , "Tools" : [ ] } )",
      R"({"Tools":[{"ID":"a","Name":"\u00e9\u4e2d\"\\\/\b\f\n\r\t"}]})",
      R"({"Version":-9223372036854775808,"x":[true,false,null,0.0,-1.5e-3,12345678901234567890]})",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    auto streamed = parseCatalog(doc, 0);
    ASSERT_TRUE(streamed.ok()) << streamed.error().message;
    auto tree = parseJson(doc);
    ASSERT_TRUE(tree.ok());
    auto viaTree = oracle::decodeTree(*tree, 0);
    ASSERT_TRUE(viaTree.ok()) << viaTree.error().message;
    // The streamed snapshot written by serializeCatalog must equal the oracle's snapshot written
    // by the tree writer, so any field the event decoder reads differently shows up as a text
    // difference.
    EXPECT_EQ(serializeCatalog(*streamed), dumpJson(toJson(*viaTree)));
    // This passes the same snapshot through both writers, which checks the writers apart from the
    // readers.
    EXPECT_EQ(serializeCatalog(*viaTree), dumpJson(toJson(*viaTree)));
  }
}

TEST(CatalogCodecTest, MalformedInputFailsWithTheParsersComplaint) {
  // The JSON parser itself rejects every document here: trailing commas, leading zeros, missing
  // colons, lone surrogates, malformed strings and literals, and trailing text. parseCatalog must
  // pass on that parser's message unchanged.
  const std::string docs[] = {
      R"({"Tools":[{"ID":"a",}]})", "01", R"({"a":[1,]})", R"({"a" 1})", R"({"a":"\ud800"})",
      R"({"a":"\udc00"})", "{\"a\":\"\xff\"}", "\xEF\xBB{}", "{\"a\":\"\x01\"}", R"({"a":tru})",
      R"({"a":1.})", R"({"a":-})", "{}x", R"({"a":"\x"})", "{\"a\":\"\xC0\x80\"}", "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}", R"({"a":"unterminated)", R"({"a":1e})", "{'a':1}",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    auto streamed = parseCatalog(doc, 1);
    ASSERT_FALSE(streamed.ok());
    auto tree = parseJson(doc);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(streamed.error().message, tree.error().message);
  }
}

// This uses EXPECT rather than ASSERT because gtest's fatal assertions can only appear in
// functions that return void.
Snapshot fingerprintFixture() {
  auto s = parseCatalog(kFile, 1);
  EXPECT_TRUE(s.ok());
  return *s;
}

TEST(CatalogFingerprintTest, CountsVersionCategoriesAndToolsOnly) {
  Snapshot base = fingerprintFixture();
  const std::string fp = catalogFingerprint(base);
  // A SHA-256 digest written in lower-case hex is 64 characters.
  ASSERT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos) << fp;
  EXPECT_EQ(catalogFingerprint(fingerprintFixture()), fp) << "same content, same fingerprint";

  // Only UpdatedAt and Release change here, so the fingerprint must not change.
  Snapshot other = base;
  other.UpdatedAt = Timestamp::now();
  other.Release = nullptr;
  EXPECT_EQ(catalogFingerprint(other), fp) << "save time and release do not count";

  struct Change {
    const char* what;
    std::function<void(Snapshot&)> edit;
  };
  // Each edit touches a part that does count: Version, whether Categories is absent or empty, a
  // single tool field, or the order of tools.
  const Change changes[] = {
      {"version", [](Snapshot& s) { s.Version = 4; }},
      {"categories absent", [](Snapshot& s) { s.Categories = nullptr; }},
      {"categories empty", [](Snapshot& s) { s.Categories = std::make_shared<const std::vector<Category>>(); }},
      {"tool field",
       [](Snapshot& s) {
         // Tools points to a const vector, so an edit copies it, changes the copy and installs a
         // new pointer. The base snapshot keeps the old vector unchanged.
         auto tools = *s.Tools;
         // Tool 1 is the bare tool, whose Args is present but empty. Making it absent must change
         // the digest, so absent and empty are hashed apart.
         tools[1].Launch.Args.reset();
         s.Tools = std::make_shared<const std::vector<Tool>>(tools);
       }},
      {"tool order",
       [](Snapshot& s) {
         auto tools = *s.Tools;
         std::swap(tools[0], tools[1]);
         s.Tools = std::make_shared<const std::vector<Tool>>(tools);
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    Snapshot changed = base;
    c.edit(changed);
    EXPECT_NE(catalogFingerprint(changed), fp);
  }
}

TEST(CatalogFingerprintTest, IsTheDigestOfTheCompactForm) {
  // Digests computed independently with sha256sum over the compact texts in the comments.
  // {"Version":1,"Categories":null,"Tools":null}
  EXPECT_EQ(catalogFingerprint(Snapshot{}), "4bacb2ee6fcd5505220ac8eb33e0ea0b522f754946590fc7c037053571e41302");
  // {"Version":2,"Categories":[{"ID":"a\u003cb","Name":"","Icon":"","Order":0}],"Tools":[]}
  Snapshot s;
  s.Version = 2;
  s.Categories = std::make_shared<const std::vector<Category>>(std::vector<Category>{{"a<b", "", "", 0}});
  // A present but empty Tools list is written as [], unlike the null of the default snapshot, and
  // so gives a different digest.
  s.Tools = std::make_shared<const std::vector<Tool>>();
  EXPECT_EQ(catalogFingerprint(s), "179b936aeb281b00ff32a389cbc52df9f8ad927bb327c2b24822b2e07a4e75f5");
}

}  // namespace
}  // namespace tamsel::catalog
