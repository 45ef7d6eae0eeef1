/*
 * Tests loading, normalising and saving the settings file kept in a base folder. Load creates the
 * file with defaults when it is missing, keeps the defaults on a malformed file without rewriting
 * it, reads keys per field without regard to case, and applies floors only in memory. The file is
 * rewritten only when the catalog URL normalises to something different. defaultFile spells out
 * the exact bytes of a fresh save, with key order and two-space indent. ConfigTest keeps the
 * data-folder variable unset so the surrounding environment cannot move the base.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/common/json.h"
#include "core/config/config.h"
#include "support/temp_dir.h"

namespace tamsel::config {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// The expected text has no trailing newline, matching dumpJson output.
std::string defaultFile(const std::string& dataDir) {
  return "{\n"
         "  \"dataDir\": \"" + dataDir + "\",\n"
         "  \"catalogUrl\": \"" + defaultCatalogURL() + "\",\n"
         "  \"syncOnStart\": true,\n"
         "  \"autoSyncSec\": 30,\n"
         "  \"disableAutoSync\": false,\n"
         "  \"concurrency\": 2,\n"
         "  \"limitKBps\": 0,\n"
         "  \"retry\": 3,\n"
         "  \"keepArchive\": false,\n"
         "  \"keepPrevious\": true,\n"
         "  \"disableAutoUpdate\": false,\n"
         "  \"disableAppUpdate\": false,\n"
         "  \"appSkipVersion\": \"\",\n"
         "  \"theme\": \"dark\",\n"
         "  \"density\": \"comfy\",\n"
         "  \"animations\": true,\n"
         "  \"language\": \"zh-CN\",\n"
         "  \"compactUi\": false,\n"
         "  \"edgeHide\": false,\n"
         "  \"edgeHideDelayMs\": 600,\n"
         "  \"autoStart\": false,\n"
         "  \"minimizeTray\": true,\n"
         "  \"closeToTray\": false,\n"
         "  \"notifications\": true,\n"
         "  \"proxyMode\": \"system\",\n"
         "  \"proxyAddress\": \"\",\n"
         "  \"proxyUser\": \"\",\n"
         "  \"noProxy\": \"\"\n"
         "}";
}

class ConfigTest : public ::testing::Test {
 protected:
  // nullptr means the variable is not set, as the "environment overrides" row of DataDirRules
  // shows by passing a path only when env is true.
  ScopedEnv noEnv_{kDataDirEnv, nullptr};
  TempDir dir_;
  // base_ is not created in advance; Load creates it along with config.json.
  fs::path base_ = dir_ / "base";
};

TEST_F(ConfigTest, MissingFileIsCreatedWithDefaultsByteForByte) {
  auto cfg = Load(base_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->DataDir, base_.string());
  EXPECT_EQ(cfg->CatalogPath, (base_ / "catalog.json").string());
  EXPECT_EQ(test::readWholeFile(base_ / "config.json"), defaultFile(base_.string()));
}

TEST_F(ConfigTest, MalformedFileKeepsDefaultsAndIsNotRewritten) {
  // The broken file's concurrency of 5 is never applied and the file keeps its bytes.
  dir_.write("base/config.json", "{\"concurrency\": 5,");
  auto cfg = Load(base_);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Concurrency, 2);
  EXPECT_EQ(dir_.read("base/config.json"), "{\"concurrency\": 5,");
}

TEST_F(ConfigTest, WrongTypedKeyLeavesOnlyThatField) {
  // "CONCURRENCY" matches the key but holds a string, so the default 2 stays, while "Retry" with
  // an integer is taken.
  dir_.write("base/config.json", R"({"CONCURRENCY":"4","Retry":7,"theme":"light","bogus":1})");
  auto cfg = Load(base_);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Concurrency, 2);
  EXPECT_EQ(cfg->Retry, 7);
  EXPECT_EQ(cfg->Theme, "light");
}

TEST_F(ConfigTest, LoadFloorsApplyInMemoryOnly) {
  const std::string file =
      R"({"catalogUrl":"https://other.example/c.json","autoSyncSec":5,"edgeHideDelayMs":150,"concurrency":-1,)"
      R"("limitKBps":-5,"retry":0,"theme":"","density":"","language":""})";
  dir_.write("base/config.json", file);
  auto cfg = Load(base_);
  ASSERT_TRUE(cfg.ok());
  // Floors: autoSyncSec 5 becomes 30, edgeHideDelayMs 150 becomes 600, concurrency -1 becomes 2,
  // retry 0 becomes 3 and the empty texts take their defaults; limitKBps -5 has no floor and is
  // kept.
  EXPECT_EQ(cfg->AutoSyncSec, 30);
  EXPECT_EQ(cfg->EdgeHideDelayMs, 600);
  EXPECT_EQ(cfg->Concurrency, 2);
  EXPECT_EQ(cfg->LimitKBps, -5);
  EXPECT_EQ(cfg->Retry, 3);
  EXPECT_EQ(cfg->Theme, "dark");
  EXPECT_EQ(cfg->Density, "comfy");
  EXPECT_EQ(cfg->Language, "zh-CN");
  EXPECT_EQ(dir_.read("base/config.json"), file) << "floors alone never rewrite the file";
}

TEST(CatalogUrlTest, Normalisation) {
  const std::string host = defaultCatalogHost();
  const std::string def = defaultCatalogURL();
  struct Case {
    std::string in, want;
  };
  // The default host's admin or root catalog path, with http or trailing slashes, becomes the
  // default URL; another path on that host becomes https with trailing slashes removed; other
  // hosts are only trimmed and keep their scheme and slash.
  const Case cases[] = {
      {"", def},
      {"  \t ", def},
      {"http://" + host + "/admin/catalog.json", def},
      {"https://" + host + "/admin/catalog.json//", def},
      {"http://" + host + "/catalog.json/", def},
      {"http://" + host + "/x/catalog.json/", "https://" + host + "/x/catalog.json"},
      {"https://" + host + "/catalog.json", def},
      {" https://other.example/c.json/ ", "https://other.example/c.json/"},
      {"http://other.example/c.json", "http://other.example/c.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeCatalogURL(c.in), c.want);
  }
}

TEST_F(ConfigTest, ChangedCatalogUrlIsWrittenBackOtherwiseNot) {
  const std::string host = defaultCatalogHost();
  struct Case {
    std::string url;
    bool rewritten;
    std::string want;
  };
  const Case cases[] = {
      {"http://" + host + "/admin/catalog.json/", true, defaultCatalogURL()},
      {"http://" + host + "/catalog.json/", true, defaultCatalogURL()},
      {"http://" + host + "/v2/catalog.json/", true, "https://" + host + "/v2/catalog.json"},
      {"https://other.example/catalog.json/", false, "https://other.example/catalog.json/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string file = R"({"catalogUrl":")" + c.url + R"(","autoSyncSec":5})";
    dir_.write("base/config.json", file);
    auto cfg = Load(base_);
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->CatalogURL, c.want);
    auto saved = parseJson(dir_.read("base/config.json"));
    ASSERT_TRUE(saved.ok());
    if (c.rewritten) {
      EXPECT_EQ((*saved)["catalogUrl"], c.want);
      // The rewrite saves the whole floored record, so the file's autoSyncSec 5 comes back as 30.
      EXPECT_EQ((*saved)["autoSyncSec"], 30) << "the save writes the floored record";
    } else {
      EXPECT_EQ(dir_.read("base/config.json"), file);
    }
  }
}

TEST_F(ConfigTest, DataDirRules) {
  fs::path moved = dir_ / "moved";
  struct Case {
    const char* name;
    std::string dataDir;
    bool env;
    std::string want;
  };
  const Case cases[] = {
      {"relocated and usable", moved.string(), false, moved.string()},
      {"empty", "", false, base_.string()},
      {"environment overrides", moved.string(), true, base_.string()},
      {"unusable (through a file)", (dir_ / "plain" / "sub").string(), false, base_.string()},
  };
  // A plain file named plain makes plain/sub impossible to create, which is the unusable case.
  dir_.write("plain", "not a folder");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // When the variable holds base_, that wins over the file's dataDir.
    ScopedEnv env(kDataDirEnv, c.env ? base_.c_str() : nullptr);
    Json j = Json::object();
    j["dataDir"] = c.dataDir;
    dir_.write("base/config.json", dumpJson(j));
    auto cfg = Load(base_);
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->DataDir, c.want);
    EXPECT_EQ(cfg->CatalogPath, (fs::path(c.want) / "catalog.json").string());
    // In every case, fallbacks included, the file keeps dataDir exactly as written.
    EXPECT_EQ(parseJson(dir_.read("base/config.json"))->at("dataDir"), c.dataDir) << "file not rewritten";
  }
}

TEST_F(ConfigTest, BaseDirectoryThatCannotBeCreatedIsAnError) {
  dir_.write("file", "x");
  EXPECT_FALSE(Load(dir_ / "file" / "base").ok());
}

TEST_F(ConfigTest, BaseDirResolution) {
  fs::path exeDir = dir_ / "app";
  fs::create_directories(exeDir);
  // An explicit folder wins over the executable's folder and the home folder.
  EXPECT_EQ(baseDirFrom("/custom/dir", exeDir / "tamsel", "/home/u"), fs::path("/custom/dir"));
  EXPECT_EQ(baseDirFrom("", exeDir / "tamsel", "/home/u"), exeDir / "data");
  // An executable folder where no file can be created falls back to the home folder.
  EXPECT_EQ(baseDirFrom("", dir_ / "gone" / "tamsel", "/home/u"), fs::path("/home/u/.vexlo"));
  // With all three inputs empty the result is a relative path.
  EXPECT_EQ(baseDirFrom("", "", ""), fs::path(".vexlo"));
  EXPECT_TRUE(fs::is_empty(exeDir)) << "the writability probe cleans up";

  ScopedEnv env(kDataDirEnv, base_.c_str());
  // BaseDir takes the environment value when it is set.
  EXPECT_EQ(BaseDir(), base_);
}

TEST_F(ConfigTest, SaveEscapesHtmlCharacters) {
  Config cfg = New(base_);
  cfg.setFilePath(base_ / "config.json");
  cfg.AppSkipVersion = "<1.2&3>";
  ASSERT_TRUE(cfg.Save().ok());
  std::string want = defaultFile(base_.string());
  // 20 is the length of "appSkipVersion": "" including its quotes, so only the empty value's field
  // is replaced.
  want.replace(want.find("\"appSkipVersion\": \"\""), 20, R"("appSkipVersion": "\u003c1.2\u00263\u003e")");
  EXPECT_EQ(dir_.read("base/config.json"), want);
}

TEST_F(ConfigTest, FailedSaveLeavesPreviousFileIntact) {
  auto cfg = Load(base_);
  ASSERT_TRUE(cfg.ok());
  const std::string before = dir_.read("base/config.json");
  cfg->Theme = "light";
  // A file-size limit makes the write fail part-way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // A 64-byte limit is below the size of the full default file, so the save fails part-way.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  Status st = cfg->Save();
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(dir_.read("base/config.json"), before);
}

TEST_F(ConfigTest, LayoutCreatesFoldersAndReportsFirstFailure) {
  Config cfg = New(dir_ / "data");
  auto layout = cfg.Layout();
  ASSERT_TRUE(layout.ok());
  // Layout creates the tools, cache, icons and logs folders, with icons inside cache, and
  // ConfigDir is the data folder itself.
  for (const auto& d : {layout->ToolsDir, layout->CacheDir, layout->IconsDir, layout->LogsDir})
    EXPECT_TRUE(fs::is_directory(d)) << d;
  EXPECT_EQ(layout->IconsDir, dir_ / "data" / "cache" / "icons");
  EXPECT_EQ(layout->ConfigDir, dir_ / "data");

  // A file where the tools folder should go makes Layout fail with a message naming tools.
  dir_.write("blocked/tools", "a file where the tools folder should be");
  cfg.DataDir = (dir_ / "blocked").string();
  auto bad = cfg.Layout();
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("tools"), std::string::npos) << bad.error().message;
  // cache is never created, so folders are made one by one and the first failure stops the rest.
  EXPECT_FALSE(fs::exists(dir_ / "blocked" / "cache")) << "stops at the first failure";
}

TEST_F(ConfigTest, SnapshotDropsFilePath) {
  auto cfg = Load(base_);
  ASSERT_TRUE(cfg.ok());
  EXPECT_FALSE(cfg->filePath().empty());
  // The copy has an empty filePath but its JSON equals the original's, so only the path is
  // dropped.
  Config snap = cfg->Snapshot();
  EXPECT_TRUE(snap.filePath().empty());
  EXPECT_EQ(snap.toJson(), cfg->toJson());
}

}  // namespace
}  // namespace tamsel::config
