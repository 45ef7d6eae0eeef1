/*
 * Tests Catalog, a tool list and its categories held in memory and saved as one JSON file. It
 * covers loading, seeding the sample catalog when the file is missing, and the exact file layout.
 * It also checks the rule that a change is written only while the content validates, and that a
 * failed save rolls memory back. The tests cover the editing calls, the in-memory fallback with no
 * path, and readers running alongside writers. Most tests end by comparing the file with
 * serializeCatalog of the current Snapshot(), which shows that every accepted change was saved
 * immediately.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/catalog/catalog.h"
#include "support/temp_dir.h"

namespace tamsel::catalog {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Builds the smallest tool these tests need: an id, a name, a download URL and an entry. Visible
// and Category stay unset.
Tool tool(std::string id, std::string name = "Tool") {
  Tool t;
  t.ID = std::move(id);
  t.Name = std::move(name);
  t.Pkg.URL = "https://dl.example/t.zip";
  t.Launch.Entry = "t.exe";
  return t;
}

// The fixed UpdatedAt lets tests tell whether a save restamped the catalog. Categories and Tools
// are shared pointers to const vectors, so a snapshot handed out keeps its own lists.
Snapshot content(std::vector<Tool> tools, int64_t version = 1) {
  Snapshot s;
  s.Version = version;
  s.UpdatedAt = *Timestamp::parse("2024-05-01T10:20:30+08:00");
  s.Categories = std::make_shared<const std::vector<Category>>(defaultCategories());
  s.Tools = std::make_shared<const std::vector<Tool>>(std::move(tools));
  return s;
}

std::vector<std::string> ids(const std::vector<Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.ID);
  return out;
}

class CatalogFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // file_ lies under a data folder that does not exist until something writes it. It is
  // initialized from dir_, which is declared first.
  fs::path file_ = dir_ / "data" / "catalog.json";

  // A catalog file on disk holding `s`, loaded back.
  std::shared_ptr<Catalog> loadFrom(const Snapshot& s) {
    // The second argument to Load asks for seeding when the file is missing. Returning nullptr on
    // failure lets callers stop with ASSERT_TRUE(c).
    dir_.write("data/catalog.json", serializeCatalog(s));
    auto c = Catalog::Load(file_, true);
    EXPECT_TRUE(c.ok()) << c.error().message;
    return c.ok() ? *c : nullptr;
  }
  std::string fileText() const { return dir_.read("data/catalog.json"); }
};

TEST_F(CatalogFileTest, MissingFileSeedsTheSampleCatalogAndItRoundTrips) {
  auto c = Catalog::Load(file_, true);
  ASSERT_TRUE(c.ok()) << c.error().message;
  ASSERT_TRUE(fs::exists(file_)) << "the seeded catalog is written, folders included";
  const std::string text = fileText();
  // The seeded file equals the serialized snapshot and, as the next check shows, has no trailing
  // newline.
  EXPECT_EQ(text, serializeCatalog((*c)->Snapshot()));
  EXPECT_NE(text.back(), '\n');

  // Reading the written file and writing it again gives the same bytes.
  auto again = Catalog::Load(file_, true);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(serializeCatalog((*again)->Snapshot()), text);

  // The layout of the file: header, first category and first tool exactly.
  const std::string ts = (*c)->UpdatedAt().text();
  // rfind(prefix, 0) can match only at position 0, so equality with 0 is a starts-with test.
  EXPECT_EQ(text.rfind("{\n  \"Version\": 1,\n  \"UpdatedAt\": \"" + ts + "\",\n  \"Categories\": [\n    {\n"
                       "      \"ID\": \"image\",\n      \"Name\": \"图片处理\",\n      \"Icon\": \"image\",\n"
                       "      \"Order\": 1\n    },\n",
                       0),
            0u)
      << text.substr(0, 300);
  // The raw string starts with a newline and two-space indents, so it also pins the nesting depth.
  // It shows key order, the null Args, a numeric Size and StripRoot true.
  const std::string firstTool = R"(
  "Tools": [
    {
      "ID": "png-viewer",
      "Name": "PNG 看图器",
      "Version": "1.2.0",
      "Category": "image",
      "Desc": "轻量 PNG 浏览工具，缩略图墙 + 大图预览，支持拖拽与快捷键翻页。",
      "Tags": [
        "图片",
        "浏览",
        "PNG"
      ],
      "Icon": "",
      "IconKind": "image",
      "IconColor": "blue",
      "Author": "Vexlo",
      "Homepage": "",
      "Pkg": {
        "URL": "https://download.tamsel.example/vexlo/png-viewer-1.2.0.zip",
        "Size": 13002342,
        "SHA256": "",
        "Archive": "zip",
        "StripRoot": true
      },
      "Launch": {
        "Kind": "",
        "Entry": "PngViewer.exe",
        "Args": null,
        "WorkDir": "",
        "RunAsAdmin": false,
        "SingleInstance": true,
        "RunPath": "",
        "RunName": "",
        "MatchName": "",
        "OpenDirPath": ""
      },
      "Visible": true
    },
)";
  EXPECT_NE(text.find(firstTool), std::string::npos);
  // Release is the last key, written as null when the catalog has none, after the closing bracket
  // of Tools.
  EXPECT_NE(text.find("\n  ],\n  \"Release\": null\n}"), std::string::npos);
}

TEST(SampleCatalogTest, ToolsCategoriesAndSizes) {
  struct Row {
    const char* id;
    const char* name;
    const char* version;
    const char* category;
    const char* iconKind;
    const char* iconColor;
    int64_t size;
    const char* entry;
    std::vector<std::string> tags;
    const char* desc;
  };
  const Row rows[] = {
      {"png-viewer", "PNG 看图器", "1.2.0", "image", "image", "blue", 13002342, "PngViewer.exe",
       {"图片", "浏览", "PNG"}, "轻量 PNG 浏览工具，缩略图墙 + 大图预览，支持拖拽与快捷键翻页。"},
      {"img-mini", "图片压缩大师", "0.9.3", "image", "image", "purple", 39950745, "ImgMini.exe", {"压缩", "批量"},
       "批量压缩 PNG / JPEG / WebP，可调质量与尺寸，压缩率最高 80%。"},
      {"rename", "批量重命名", "2.1.0", "file", "file", "teal", 4404019, "Rename.exe", {"文件", "批量"},
       "规则化批量改名：序号、替换、正则、大小写，支持实时预览与撤销。"},
      {"hasher", "文件校验和", "1.0.1", "file", "file", "gray", 2936012, "Hasher.exe", {"校验", "哈希"},
       "计算 MD5 / SHA1 / SHA256，支持大文件分块读取与批量比对。"},
      {"jsonfmt", "JSON 格式化", "1.4.2", "dev", "code", "amber", 6920601, "JsonFmt.exe", {"JSON", "开发"},
       "JSON 美化、压缩、校验与路径查询，支持超大文件流式解析。"},
      {"picker", "屏幕取色器", "3.0.0", "image", "image", "pink", 1992294, "Picker.exe", {"取色", "设计"},
       "全局取色，HEX / RGB / HSL 一键复制，带历史记录面板。"},
      {"diff", "文本对比", "1.1.0", "text", "text", "coral", 5557452, "Diff.exe", {"对比", "文本"},
       "双栏文本与文件夹对比，高亮差异行，支持合并导出。"},
      {"portscan", "端口扫描器", "0.5.0", "net", "net", "green", 3250585, "PortScan.exe", {"网络", "扫描"},
       "快速扫描本机与局域网开放端口，识别常见服务与占用进程。"},
  };
  const auto tools = sampleTools();
  ASSERT_EQ(tools.size(), std::size(rows));
  for (size_t i = 0; i < tools.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    Tool want;
    want.ID = r.id;
    want.Name = r.name;
    want.Version = r.version;
    want.Category = r.category;
    want.Desc = r.desc;
    want.Tags = r.tags;
    want.IconKind = r.iconKind;
    want.IconColor = r.iconColor;
    want.Author = "Vexlo";
    // Each URL follows from the id and version, e.g. "png-viewer" and "1.2.0" give
    // .../vexlo/png-viewer-1.2.0.zip. The brace order matches the serialized Pkg fields: URL,
    // Size, SHA256, Archive, StripRoot.
    want.Pkg = {std::string("https://download.tamsel.example/vexlo/") + r.id + "-" + r.version + ".zip", r.size, "",
                "zip", true};
    want.Launch.Entry = r.entry;
    want.Launch.SingleInstance = true;
    want.Visible = true;
    EXPECT_EQ(tools[i], want);
  }

  // The fields follow ID, Name, Icon, Order, as in the serialized categories.
  const std::vector<Category> wantCats = {{"image", "图片处理", "image", 1},
                                          {"file", "文件工具", "file", 2},
                                          {"dev", "开发工具", "code", 3},
                                          {"text", "文本处理", "text", 4},
                                          {"net", "网络工具", "net", 5}};
  EXPECT_EQ(defaultCategories(), wantCats);
  // The sample itself must pass the same validation that a loaded file goes through.
  EXPECT_TRUE(content(tools).Validate().ok());
}

TEST_F(CatalogFileTest, SeedFalseKeepsTheSampleInMemoryUntilAChangeIsSaved) {
  auto c = Catalog::Load(file_, false);
  ASSERT_TRUE(c.ok()) << c.error().message;
  // With seeding off, nothing is written at load. The eight sample tools live in memory until the
  // first change saves them.
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ((*c)->toolCount(), 8u);
  EXPECT_EQ((*c)->path(), file_);

  // The folder is made here so that the first ReplaceAll has a place to save.
  fs::create_directories(file_.parent_path());
  ASSERT_TRUE((*c)->ReplaceAll(content({tool("a")})).ok());
  EXPECT_EQ(fileText(), serializeCatalog((*c)->Snapshot()));
}

TEST_F(CatalogFileTest, FailedSeedWriteFailsTheLoad) {
  dir_.write("blocker", "a file where a folder should be");
  // A plain file stands where a parent folder must be, so the seed cannot be written and the load
  // fails with it.
  auto c = Catalog::Load(dir_ / "blocker" / "sub" / "catalog.json", true);
  EXPECT_FALSE(c.ok());
}

TEST_F(CatalogFileTest, BadFilesFailAndStayUntouched) {
  struct Case {
    const char* what;
    std::string text;
    std::string wantPrefix;
  };
  // Serializing does not validate, which is how a file with a repeated id can be produced for the
  // load to refuse.
  const std::string dup = serializeCatalog(content({tool("a"), tool("a")}));
  const Case cases[] = {
      {"truncated", "{\"Version\": 1, \"Tools\": [", "清单解析失败: "},
      {"not an object", "[]", "清单解析失败: "},
      // The local file is typed as strictly as a fetched one: a hidden tool must not show up.
      {"wrongly typed", R"({"Tools":[{"ID":"a","Visible":"false"}]})",
       "清单解析失败: 字段 Tools[0].Visible 应为布尔值"},
      {"duplicate id", dup, "工具 id 重复：a"},
      {"bad release", R"({"Release":{"Version":"1.0","URL":"ftp://x"}})",
       "安装包下载地址必须是 http(s) 直链：\"ftp://x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("data/catalog.json", c.text);
    auto loaded = Catalog::Load(file_, true);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message.rfind(c.wantPrefix, 0), 0u) << loaded.error().message;
    // A refused file is left exactly as it was, not replaced by a seed.
    EXPECT_EQ(fileText(), c.text);
  }
}

// A folder at the file's path makes reading fail, and the load reports that instead of treating it
// as a first run and seeding.
TEST_F(CatalogFileTest, UnreadableFileIsAnErrorNotAFirstRun) {
  fs::create_directories(file_);  // a folder where the file should be
  auto c = Catalog::Load(file_, true);
  EXPECT_FALSE(c.ok());
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(CatalogFileTest, LowerCaseFileWithoutVersionLoads) {
  // Lower-case keys are accepted, and an absent Version is read as 1.
  dir_.write("data/catalog.json",
             R"({"tools":[{"id":"a","name":"A","pkg":{"url":"u","sha256":"abc"},"launch":{"entry":"a.exe"}}]})");
  auto c = Catalog::Load(file_, true);
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ((*c)->Version(), 1);
  auto a = (*c)->Get("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Pkg.SHA256, "abc");
  EXPECT_EQ(a->Launch.Entry, "a.exe");
}

TEST_F(CatalogFileTest, SaveStampsAndReplacesTheFileWhole) {
  Snapshot s = content({tool("a")});
  auto c = loadFrom(s);
  ASSERT_TRUE(c);
  // A second name for the old file: an in-place rewrite would change what it shows.
  const fs::path oldLink = dir_ / "old-catalog.json";
  // The hard link shares the file's inode until Save gives the name a new file.
  fs::create_hard_link(file_, oldLink);
  const std::string before = fileText();

  ASSERT_TRUE(c->Save().ok());
  // Save stamps UpdatedAt with the save time, so it leaves the fixed stamp from content().
  EXPECT_NE(c->UpdatedAt(), s.UpdatedAt);
  EXPECT_FALSE(c->UpdatedAt().isZero());
  EXPECT_EQ(fileText(), serializeCatalog(c->Snapshot()));
  EXPECT_NE(fileText(), before);
  // oldLink still shows the old bytes, so the new content went into a different file that took
  // over the name.
  EXPECT_EQ(test::readWholeFile(oldLink), before) << "the file was rewritten in place, not replaced";
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The folder holds only catalog.json, so whatever file Save wrote through is gone.
  for (const auto& entry : fs::directory_iterator(file_.parent_path()))
    EXPECT_EQ(entry.path().filename(), "catalog.json") << "no temporary file left behind";
}

TEST_F(CatalogFileTest, SaveWritesWithoutValidatingAndCreatesFolders) {
  // Save writes the repeated ids without validating, and it creates the missing x/y folders.
  auto c = Catalog::fromSnapshot(content({tool("a"), tool("a")}), dir_ / "x" / "y" / "catalog.json");
  ASSERT_TRUE(c->Save().ok());
  EXPECT_EQ(dir_.read("x/y/catalog.json"), serializeCatalog(c->Snapshot()));
}

TEST(CatalogMemoryTest, FallbackIsNeverWritten) {
  auto c = Catalog::fallback();
  EXPECT_TRUE(c->path().empty());
  EXPECT_EQ(c->Version(), 1);
  ASSERT_TRUE(c->Categories());
  EXPECT_EQ(*c->Categories(), defaultCategories());
  EXPECT_EQ(c->toolCount(), 0u);
  EXPECT_FALSE(c->ReleaseInfo());
  auto st = c->Save();
  ASSERT_FALSE(st.ok());
  // With an empty path, Save always fails with this message.
  EXPECT_EQ(st.error().message, "清单路径为空");

  // Replacements succeed in memory only and keep the replaced save time.
  Snapshot remote = content({tool("a")});
  ASSERT_TRUE(c->ReplaceAll(remote).ok());
  EXPECT_EQ(c->toolCount(), 1u);
  // No save happens in memory-only mode, so the replacement keeps the remote stamp unchanged.
  EXPECT_EQ(c->UpdatedAt(), remote.UpdatedAt);
}

TEST_F(CatalogFileTest, ReplaceAllTakesContentButKeepsTheLocalVersion) {
  auto c = loadFrom(content({tool("a")}, 1));
  ASSERT_TRUE(c);
  Snapshot remote = content({tool("b"), tool("c")}, 3);
  // A null category list is taken over as it stands, as the Categories() check below shows.
  remote.Categories = nullptr;
  auto rel = std::make_shared<Release>();
  rel->Version = "2.0.0";
  rel->URL = "https://dl.example/c.exe";
  // 64 characters, the length of a SHA-256 in hex.
  rel->SHA256 = std::string(64, '0');
  remote.Release = rel;
  remote.Serial = 42;
  remote.Expires = *Timestamp::parse("2030-01-01T00:00:00Z");

  ASSERT_TRUE(c->ReplaceAll(remote).ok());
  // Tools, categories and release come from the remote, but the local Version 1 stays instead of
  // 3.
  EXPECT_EQ(c->Version(), 1);
  EXPECT_EQ(ids(c->List()), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(c->Categories());
  EXPECT_EQ(c->ReleaseInfo(), remote.Release);
  EXPECT_NE(c->UpdatedAt(), remote.UpdatedAt) << "a saved catalog is stamped with the save time";
  EXPECT_EQ(fileText(), serializeCatalog(c->Snapshot()));
  EXPECT_NE(fileText().find("\"Version\": 1,"), std::string::npos);
  // The serial and expiry speak for the published document only.
  EXPECT_EQ(c->Snapshot().Serial, 0);
  EXPECT_EQ(fileText().find("Expires"), std::string::npos);
}

TEST_F(CatalogFileTest, ReplaceAllWithAnInvalidCatalogChangesNothing) {
  auto c = loadFrom(content({tool("a")}));
  ASSERT_TRUE(c);
  const std::string before = fileText();
  const Snapshot snapBefore = c->Snapshot();

  // Validation fails before anything is swapped in, so the tools, the stamp and the file all stay
  // as they were.
  auto st = c->ReplaceAll(content({tool("b"), tool("b")}, 3));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "工具 id 重复：b");
  EXPECT_EQ(ids(c->List()), std::vector<std::string>{"a"});
  EXPECT_EQ(c->UpdatedAt(), snapBefore.UpdatedAt);
  EXPECT_EQ(fileText(), before);
}

TEST_F(CatalogFileTest, ReplaceAllThatCannotBeSavedChangesNeitherMemoryNorFile) {
  struct Case {
    const char* what;
    std::function<void()> block;  // makes the catalog file unwritable
    std::function<std::string()> fileState;
  };
  const Case cases[] = {
      {"a folder where the file must go",
       [&] {
         fs::remove(file_);
         fs::create_directories(file_ / "occupied");
       },
       [&] { return std::string(fs::is_directory(file_ / "occupied") ? "folder" : "changed"); }},
      {"the data folder replaced by a file",
       [&] {
         fs::remove_all(file_.parent_path());
         dir_.write("data", "not a folder");
       },
       [&] { return dir_.read("data"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh data folder, because the previous case left it blocked.
    fs::remove_all(dir_ / "data");
    auto cat = loadFrom(content({tool("a")}));
    ASSERT_TRUE(cat);
    const Snapshot before = cat->Snapshot();
    // The block comes after a good load, so only the save inside ReplaceAll can fail.
    c.block();
    const std::string fileBefore = c.fileState();

    auto st = cat->ReplaceAll(content({tool("b"), tool("c")}));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(ids(cat->List()), std::vector<std::string>{"a"});
    EXPECT_EQ(cat->toolCount(), 1u);
    EXPECT_EQ(cat->UpdatedAt(), before.UpdatedAt);
    EXPECT_EQ(cat->ReleaseInfo(), before.Release);
    // fileState reads the blocked state again, to show the failed save did not disturb it.
    EXPECT_EQ(c.fileState(), fileBefore);
  }
}

TEST_F(CatalogFileTest, ChangeThatBreaksValidationStaysInMemoryButIsNotWritten) {
  struct Case {
    const char* what;
    std::function<Status(Catalog&)> change;
    std::string wantError;
    std::function<void(const Catalog&)> checkMemory;
  };
  const Case cases[] = {
      {"upsert a nameless tool", [](Catalog& c) { return c.Upsert(tool("b", " ")); }, "工具 b 缺少名称",
       [](const Catalog& c) { EXPECT_TRUE(c.Get("b").has_value()); }},
      {"upsert a bad id", [](Catalog& c) { return c.Upsert(tool("B")); },
       "工具 id 非法（仅允许小写字母数字与 -_.）：\"B\"", [](const Catalog& c) { EXPECT_EQ(c.toolCount(), 2u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cat = loadFrom(content({tool("a")}));
    ASSERT_TRUE(cat);
    const std::string before = fileText();
    auto st = c.change(*cat);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.wantError);
    c.checkMemory(*cat);
    EXPECT_EQ(fileText(), before);
  }

  // The broken catalog stays unwritable until the fault is mended.
  auto cat = loadFrom(content({tool("a")}));
  ASSERT_FALSE(cat->Upsert(tool("b", "")).ok());
  // The nameless tool b is still in memory, so this save fails too. The empty category list is
  // nevertheless kept, as the last check shows.
  EXPECT_FALSE(cat->SetCategories({}).ok());
  // Removing b makes the catalog valid again, so this change is saved together with the earlier,
  // unsaved categories.
  ASSERT_TRUE(cat->Remove("b").ok());
  EXPECT_EQ(fileText(), serializeCatalog(cat->Snapshot()));
  EXPECT_NE(fileText().find("\"Categories\": []"), std::string::npos) << "the kept change is written with it";
}

TEST_F(CatalogFileTest, UpsertReplacesInPlaceOrAppends) {
  auto c = loadFrom(content({tool("a"), tool("b"), tool("c")}));
  ASSERT_TRUE(c);
  // An existing id is replaced at its own position, while a new id is appended at the end.
  ASSERT_TRUE(c->Upsert(tool("b", "New B")).ok());
  EXPECT_EQ(ids(c->List()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c->Get("b")->Name, "New B");
  EXPECT_EQ(c->Get("b")->Visible, std::optional<bool>(true)) << "absent Visible becomes true";

  Tool hidden = tool("d");
  hidden.Visible = false;
  ASSERT_TRUE(c->Upsert(hidden).ok());
  EXPECT_EQ(ids(c->List()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(c->Get("d")->Visible, std::optional<bool>(false));
  // Visible() leaves out tools whose Visible is false.
  EXPECT_EQ(ids(c->Visible()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(fileText(), serializeCatalog(c->Snapshot()));

  // Into a catalog that has no tool list at all.
  auto empty = Catalog::fromSnapshot(Snapshot{});
  ASSERT_TRUE(empty->Upsert(tool("x")).ok());
  EXPECT_EQ(ids(empty->List()), std::vector<std::string>{"x"});
}

TEST_F(CatalogFileTest, RemoveDropsEveryToolWithTheId) {
  // Duplicates can exist in memory after a rejected change; Remove clears all of them.
  auto c = Catalog::fromSnapshot(content({tool("a"), tool("b"), tool("a")}), file_);
  // fromSnapshot writes nothing, so the folder is made here for the save inside Remove.
  fs::create_directories(file_.parent_path());
  ASSERT_TRUE(c->Remove("a").ok());
  EXPECT_EQ(ids(c->List()), std::vector<std::string>{"b"});
  EXPECT_EQ(fileText(), serializeCatalog(c->Snapshot()));

  ASSERT_TRUE(c->Remove("b").ok());
  ASSERT_TRUE(c->Tools());
  // Removing the last tool leaves an empty list, not a null one.
  EXPECT_TRUE(c->Tools()->empty()) << "an emptied list is written as [] rather than null";
  EXPECT_NE(fileText().find("\"Tools\": []"), std::string::npos);

  auto none = Catalog::fromSnapshot(Snapshot{});
  // Removing from a catalog with no list succeeds and still leaves no list.
  ASSERT_TRUE(none->Remove("zzz").ok());
  EXPECT_FALSE(none->Tools());
}

TEST_F(CatalogFileTest, SetCategoriesReplacesAndSaves) {
  auto c = loadFrom(content({tool("a")}));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetCategories({{"x", "X", "box", 1}}).ok());
  EXPECT_EQ(*c->Categories(), (std::vector<Category>{{"x", "X", "box", 1}}));
  EXPECT_EQ(fileText(), serializeCatalog(c->Snapshot()));
}

// Names are trimmed and then matched exactly. An existing match returns its id, and a blank name
// returns "" and adds nothing. A new category gets Icon "box" and Order equal to its position:
// "Dev Tools" becomes devtools at 6, and "影音" becomes cat7 at 7. "dev tools" differs only in case,
// so it adds an eighth category that also has the id devtools.
TEST_F(CatalogFileTest, EnsureCategoryFindsOrCreates) {
  struct Case {
    const char* name;
    const char* wantID;
    size_t wantCount;
  };
  // Applied one after the other to the five default categories.
  const Case cases[] = {
      {"Dev Tools", "devtools", 6},
      {"图片处理", "image", 6},
      {"  Dev Tools\t", "devtools", 6},
      {"   ", "", 6},
      {"影音", "cat7", 7},
      {"dev tools", "devtools", 8},  // names compare exactly; the id repeats and that is accepted
  };
  auto c = loadFrom(content({tool("a")}));
  ASSERT_TRUE(c);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c->EnsureCategory(k.name), k.wantID);
    EXPECT_EQ(c->Categories()->size(), k.wantCount);
  }
  EXPECT_EQ((*c->Categories())[5], (Category{"devtools", "Dev Tools", "box", 6}));
  EXPECT_EQ((*c->Categories())[6], (Category{"cat7", "影音", "box", 7}));
  EXPECT_EQ(fileText(), serializeCatalog(c->Snapshot()));
}

TEST_F(CatalogFileTest, EnsureCategoryCreatesEvenWhenTheCatalogCannotBeSaved) {
  auto c = loadFrom(content({tool("a")}));
  ASSERT_TRUE(c);
  // A nameless tool makes every later save fail.
  ASSERT_FALSE(c->Upsert(tool("a", "")).ok());
  const std::string before = fileText();
  // EnsureCategory still returns the id and keeps the category in memory. Only the file stays
  // unchanged.
  EXPECT_EQ(c->EnsureCategory("Dev Tools"), "devtools");
  ASSERT_TRUE(c->CategoryByName("Dev Tools").has_value());
  EXPECT_EQ(fileText(), before);
}

TEST(CatalogReadTest, AccessorsAndSnapshotsOutliveChanges) {
  Snapshot s = content({tool("a", "A"), tool("b", "B")});
  auto rel = std::make_shared<Release>();
  rel->Version = "1.0.0";
  rel->URL = "https://x";
  rel->SHA256 = std::string(64, 'a');
  s.Release = rel;
  auto c = Catalog::fromSnapshot(s);

  EXPECT_EQ(c->Get("b")->Name, "B");
  // Ids and category names compare exactly, with no case folding and no prefix match.
  EXPECT_FALSE(c->Get("B").has_value()) << "ids compare exactly";
  EXPECT_FALSE(c->Get("").has_value());
  EXPECT_EQ(c->CategoryByName("开发工具")->ID, "dev");
  EXPECT_FALSE(c->CategoryByName("开发").has_value());
  EXPECT_EQ(c->ReleaseInfo()->Version, "1.0.0");
  EXPECT_TRUE(c->Validate().ok());

  const Snapshot before = c->Snapshot();
  const auto listBefore = c->List();
  const auto catsBefore = c->Categories();
  ASSERT_TRUE(c->ReplaceAll(content({tool("z")})).ok());
  ASSERT_TRUE(c->Upsert(tool("y")).ok());
  // The earlier snapshot, list and category pointer keep the old content after ReplaceAll and
  // Upsert, because changes swap in new lists rather than editing the shared ones.
  EXPECT_EQ(ids(*before.Tools), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(listBefore), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(before.Release, rel);
  EXPECT_EQ(catsBefore->size(), 5u);
  EXPECT_EQ(ids(c->List()), (std::vector<std::string>{"z", "y"}));
  // The replacement had no Release, so the old one is cleared.
  EXPECT_FALSE(c->ReleaseInfo());

  // A catalog's fingerprint equals that of its snapshot, and a null catalog gives "".
  EXPECT_EQ(catalogFingerprint(c.get()), catalogFingerprint(c->Snapshot()));
  EXPECT_EQ(catalogFingerprint(static_cast<const Catalog*>(nullptr)), "");
}

TEST(CatalogConcurrencyTest, ReadersSeeWholeListsWhileReplacementsRun) {
  // Two contents of different sizes; every list a reader obtains must be one of them, whole.
  const Snapshot small = content({tool("a")});
  const Snapshot large = content({tool("a"), tool("b"), tool("c")});
  // otherCats has the same three tools as large but a single category, so readers see category
  // counts of 5 or 1.
  Snapshot otherCats = large;
  otherCats.Categories = std::make_shared<const std::vector<Category>>(std::vector<Category>{{"x", "X", "box", 1}});
  TempDir dir;
  // With a path, every change below also saves, so readers overlap real writes.
  auto c = Catalog::fromSnapshot(small, dir / "catalog.json");

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        auto cats = c->Categories();
        if (!cats || (cats->size() != 5 && cats->size() != 1)) ++bad;
        auto list = c->List();
        // The list has 1 tool after small, 3 after large or otherCats, and 4 while d is present.
        // Any other size means a reader saw a list half built.
        if (list.size() != 1 && list.size() != 3 && list.size() != 4) ++bad;
        Snapshot s = c->Snapshot();
        // Every content starts with tool "a", so a reader that sees another first tool, or none,
        // caught a torn state.
        if (!s.Tools || s.Tools->empty() || s.Tools->front().ID != "a") ++bad;
        if (c->toolCount() == 0) ++bad;
        // The lock prefers readers; readers that never pause would starve the writer.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  // Writers alternate whole replacements with in-place edits (20 rounds keep the run short under
  // the sanitizers while still interleaving with the readers).
  for (int i = 0; i < 20; ++i) {
    // Odd rounds use large and even rounds use otherCats, so both category lists are swapped in.
    ASSERT_TRUE(c->ReplaceAll(i % 2 ? large : otherCats).ok());
    ASSERT_TRUE(c->Upsert(tool("d")).ok());
    ASSERT_TRUE(c->Remove("d").ok());
    ASSERT_TRUE(c->ReplaceAll(small).ok());
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // The last round ends with small, and the file must hold exactly that final state.
  EXPECT_EQ(dir.read("catalog.json"), serializeCatalog(c->Snapshot()));
}

}  // namespace
}  // namespace tamsel::catalog
