// Quitting while an install or an update runs: the process may end at once, and what stays on disk
// and in state.db must still describe a usable tool.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app_fixture.h"
#include "core/store/store.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class QuitTest : public AppFixture {
 protected:
  // The installed 1.0 of tool "x": its folder, its start file and its row.
  void seedInstalledOld() {
    dir_.write("tools/x-1.0/x.exe", "old");
    store::Installed old;
    old.ToolID = "x";
    old.Version = "1.0";
    old.InstallDir = (dir_ / "tools" / "x-1.0").string();
    old.EntryPath = (dir_ / "tools" / "x-1.0" / "x.exe").string();
    ASSERT_TRUE(app_->services().store()->Upsert(old).ok());
  }

  // Shut-down as the shell runs it after a quit, then the App's end; returns how long both took.
  Clock::duration quitAndEnd() {
    const auto t0 = Clock::now();
    app_->QuitApp();
    app_->Shutdown();
    app_.reset();
    return Clock::now() - t0;
  }

  // The row state.db holds for "x" after the App has gone, read through a fresh store.
  std::optional<store::Installed> storedRow() {
    auto st = store::Store::Open(dir_ / "state.db");
    if (!st) return std::nullopt;
    auto row = (*st)->Get("x");
    if (!row) return std::nullopt;
    return *row;
  }
};

TEST_F(QuitTest, QuitDuringSlowDownloadEndsPromptlyAndKeepsStateConsistent) {
  struct Case {
    const char* name;
    bool installedBefore;
  };
  for (const Case& c : {Case{"first install", false}, Case{"update", true}}) {
    SCOPED_TRACE(c.name);
    auto [url, sha] = servePackage("x.zip", {fileEntry("x.exe", noise(64 * 1024), 0755)});
    Route slow;
    slow.file = dir_ / "pkg-x.zip";
    slow.chunkSize = 16;
    slow.chunkDelay = std::chrono::milliseconds(100);
    server_.serve("/x.zip", slow);
    // Several attempts would each wait out a pause if a quit did not end them.
    settings_ = Json{{"retry", 5}};
    start({toolJson("x", "2.0", url, sha, "x.exe")});
    if (c.installedBefore) seedInstalledOld();

    ASSERT_TRUE(app_->installs().InstallTool("x").ok());
    while (server_.activeBodies() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = quitAndEnd();
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(exits_.load(), 0) << "ended on its own, not by the quit timer";

    EXPECT_FALSE(fs::exists(dir_ / "tools" / "x-2.0"));
    auto row = storedRow();
    if (c.installedBefore) {
      ASSERT_TRUE(row.has_value());
      EXPECT_EQ(row->Version, "1.0");
      EXPECT_TRUE(fs::exists(row->EntryPath)) << "the row points at a folder that exists";
    } else {
      EXPECT_FALSE(row.has_value());
    }
    EXPECT_NE(logText().find("退出，时间："), std::string::npos);
    fs::remove_all(dir_ / "tools");
    fs::remove(dir_ / "state.db");
    fs::remove(dir_ / "logs" / "app.log");
  }
}

// Any save of the settings while a download runs (a theme, or the download settings themselves):
// the download stays within reach of the cancel and of the quit.
const Json kSavesDuringADownload[] = {
    Json{{"theme", "light"}},
    Json{{"concurrency", 1}, {"limitKBps", 4096}, {"retry", 1}},
};

class SaveDuringDownloadTest : public QuitTest {
 protected:
  // Starts an install of "x" from a server that needs about 25 s for the package, and saves `values`
  // once the transfer runs.
  void installAndSave(const Json& values) {
    auto [url, sha] = servePackage("x.zip", {fileEntry("x.exe", noise(16 * 1024), 0755)});
    Route slow;
    slow.file = dir_ / "pkg-x.zip";
    slow.chunkSize = 64;
    slow.chunkDelay = std::chrono::milliseconds(100);
    server_.serve("/x.zip", slow);
    if (!app_) start({toolJson("x", "2.0", url, sha, "x.exe")});
    shell_->clear();
    ASSERT_TRUE(app_->installs().InstallTool("x").ok());
    // This install's transfer runs once it reports; a body the server still counts from an earlier
    // round (its end not noticed yet) would not show that.
    ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& events) {
      return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
        return e.name == "tool:progress" && e.payload["phase"] == "downloading";
      });
    }));
    ASSERT_TRUE(app_->call("SaveConfig", Json::array({values})).ok());
  }
};

TEST_F(SaveDuringDownloadTest, CancelEndsTheTransferAndLeavesNoRow) {
  for (const Json& values : kSavesDuringADownload) {
    SCOPED_TRACE(values.dump());
    installAndSave(values);
    const auto t0 = Clock::now();
    EXPECT_TRUE(app_->installs().CancelInstall("x"));
    while (app_->installs().isBusy("x") && Clock::now() - t0 < std::chrono::seconds(3))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << "the transfer ended within a second of the cancel";
    app_->waitForTasks();
    EXPECT_EQ(phases("x").back(), (std::pair<std::string, std::string>{"error", "已取消"}));
    EXPECT_FALSE(app_->services().store()->Get("x").ok());
    EXPECT_FALSE(fs::exists(dir_ / "tools" / "x-2.0"));
    shell_->clear();
  }
}

TEST_F(SaveDuringDownloadTest, QuitEndsTheProcessWithItsShutDown) {
  for (const Json& values : kSavesDuringADownload) {
    SCOPED_TRACE(values.dump());
    installAndSave(values);
    const auto took = quitAndEnd();
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(exits_.load(), 0) << "ended on its own, not by the quit timer";
    EXPECT_NE(logText().find("退出，时间："), std::string::npos);
    EXPECT_FALSE(storedRow().has_value());
    EXPECT_FALSE(fs::exists(dir_ / "tools" / "x-2.0"));
    fs::remove(dir_ / "logs" / "app.log");
  }
}

TEST_F(QuitTest, QuitDuringExtractionOfUpdateKeepsOldVersionUsable) {
  auto [url, sha] = servePackage("x.zip", {fileEntry("x.exe", "new", 0755), fileEntry("more.txt", "m")});
  start({toolJson("x", "2.0", url, sha, "x.exe")});
  seedInstalledOld();
  // The quit arrives while the new version is being unpacked, from the task's own thread.
  std::atomic<bool> quitSent{false};
  shell_->onEmit = [&](std::string_view event, const Json& payload) {
    if (event == "tool:progress" && payload["phase"] == "extracting" && !quitSent.exchange(true)) app_->QuitApp();
  };

  ASSERT_TRUE(app_->installs().InstallTool("x").ok());
  app_->waitForTasks();
  ASSERT_TRUE(quitSent.load());
  EXPECT_NE(logText().find("安装中止 x：客户端退出"), std::string::npos);
  app_->Shutdown();
  app_.reset();

  auto row = storedRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Version, "1.0");
  EXPECT_EQ(dir_.read("tools/x-1.0/x.exe"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "tools" / "x-2.0")) << "an unrecorded new folder is dropped";
}

TEST_F(QuitTest, StoreClosedUnderAnInstallNeverCostsTheOldVersion) {
  auto [url, sha] = servePackage("x.zip", {fileEntry("x.exe", "new", 0755)});
  start({toolJson("x", "2.0", url, sha, "x.exe")});
  seedInstalledOld();
  // The store goes away between the unpacking and the write of the new row.
  shell_->onEmit = [&](std::string_view event, const Json& payload) {
    if (event == "tool:progress" && payload["phase"] == "extracting") (void)app_->services().store()->Close();
  };
  ASSERT_TRUE(app_->installs().InstallTool("x").ok());
  app_->waitForTasks();
  EXPECT_EQ(phases("x").back().first, "error");
  EXPECT_EQ(phases("x").back().second, "database is closed");
  EXPECT_EQ(dir_.read("tools/x-1.0/x.exe"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "tools" / "x-2.0"));
  app_->Shutdown();
  app_.reset();
  auto row = storedRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Version, "1.0");
}

// With 2.0 installed and 1.0 kept, an update to 3.0 lets 1.0 go: it moves aside before the row
// write. When the write fails it comes back, and the row still describes both versions. (Takes the
// store's 5 s busy wait.)
TEST_F(QuitTest, AFailedRowWriteUnderAnUpdatePutsBackTheKeptVersionItWouldDrop) {
  auto [url, sha] = servePackage("x.zip", {fileEntry("x.exe", "new", 0755)});
  start({toolJson("x", "3.0", url, sha, "x.exe")});
  dir_.write("tools/x-1.0/x.exe", "kept");
  dir_.write("tools/x-2.0/x.exe", "current");
  store::Installed r{"x", "2.0", (dir_ / "tools" / "x-2.0").string(), (dir_ / "tools/x-2.0/x.exe").string()};
  r.PrevVersion = "1.0";
  r.PrevInstallDir = (dir_ / "tools" / "x-1.0").string();
  r.PrevEntryPath = (dir_ / "tools/x-1.0/x.exe").string();
  ASSERT_TRUE(app_->services().store()->Upsert(r).ok());
  // Another connection takes the write lock when the unpacking ends: reads still work (so the old
  // folder is judged free to go and moves aside), the row write waits out its busy time and fails.
  sqlite3* holder = nullptr;
  shell_->onEmit = [&](std::string_view event, const Json& payload) {
    if (event == "tool:progress" && payload["phase"] == "extracting" && payload["percent"] == 100 && !holder) {
      sqlite3_open((dir_ / "state.db").c_str(), &holder);
      sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
  };
  ASSERT_TRUE(app_->installs().InstallTool("x").ok());
  app_->waitForTasks();
  ASSERT_NE(holder, nullptr);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(phases("x").back().second, "database is locked");
  EXPECT_EQ(dir_.read("tools/x-1.0/x.exe"), "kept");
  EXPECT_EQ(dir_.read("tools/x-2.0/x.exe"), "current");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "tools")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x-1.0", "x-2.0"}));
  app_->Shutdown();
  app_.reset();
  auto row = storedRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Version, "2.0");
  EXPECT_EQ(row->PrevVersion, "1.0");
}

TEST_F(QuitTest, InstallAfterQuitStartsNothing) {
  auto [url, sha] = servePackage("x.zip", {fileEntry("x.exe", "new", 0755)});
  start({toolJson("x", "2.0", url, sha, "x.exe")});
  app_->QuitApp();
  EXPECT_TRUE(app_->installs().InstallTool("x").ok());
  app_->waitForTasks();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(dir_ / "tools" / "x-2.0"));
}

TEST_F(QuitTest, UninstallMovesTheFolderAsideBeforeTheRowGoes) {
  start({toolJson("x", "1.0", "http://h/x.zip", "ab", "x.exe")});
  seedInstalledOld();
  ASSERT_TRUE(app_->tools().UninstallTool("x").ok());
  EXPECT_FALSE(app_->services().store()->Get("x").ok());
  EXPECT_TRUE(fs::is_empty(dir_ / "tools")) << "neither the folder nor a moved-aside copy remains";

  // The row cannot go (another connection holds the write lock past the busy wait): the folder
  // comes back under its own name, still usable.
  seedInstalledOld();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "state.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto refused = app_->tools().UninstallTool("x");
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(dir_.read("tools/x-1.0/x.exe"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "tools"), fs::directory_iterator()), 1);
  app_->Shutdown();
  app_.reset();
  auto row = storedRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(fs::exists(row->EntryPath));
}

TEST_F(QuitTest, StartUpRemovesWhatAnInterruptedUnpackingOrUninstallLeft) {
  dir_.write("tools/x-1.0/x.exe", "kept");
  dir_.write("tools/x-2.0.tmp-1734256000123456789/x.exe", "half");
  dir_.write("tools/y-1.0.removing-1734256000123456789/y.exe", "going");
  dir_.write("tools/z-1.0.tmp-notanumber/z.exe", "not ours");
  start({});
  app_->waitForTasks();
  EXPECT_TRUE(fs::exists(dir_ / "tools/x-1.0/x.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "tools/x-2.0.tmp-1734256000123456789"));
  EXPECT_FALSE(fs::exists(dir_ / "tools/y-1.0.removing-1734256000123456789"));
  EXPECT_TRUE(fs::exists(dir_ / "tools/z-1.0.tmp-notanumber/z.exe"));
  EXPECT_NE(logText().find("已清理残留目录："), std::string::npos);
}

// A process ended after a folder was moved aside but before its row changed (an uninstall before
// the row delete, a reinstall between its two renames) leaves the row naming a missing folder. The
// start puts the newest moved-aside copy back; every other leftover goes.
TEST_F(QuitTest, StartUpPutsBackAMovedAsideFolderItsRowStillNames) {
  dir_.write("tools/x-1.0.removing-100/x.exe", "older");
  dir_.write("tools/x-1.0.removing-200/x.exe", "newest");
  dir_.write("tools/x-1.0.tmp-300/x.exe", "unrecorded");
  dir_.write("tools/y-1.0/y.exe", "current");
  dir_.write("tools/y-1.0.removing-5/y.exe", "outgoing");
  dir_.write("tools/z-1.0.removing-7/z.exe", "uninstalled");
  {
    auto st = store::Store::Open(dir_ / "state.db");
    ASSERT_TRUE(st.ok());
    for (const char* id : {"x", "y"}) {
      store::Installed row;
      row.ToolID = id;
      row.Version = "1.0";
      row.InstallDir = (dir_ / "tools" / (std::string(id) + "-1.0")).string();
      row.EntryPath = (dir_ / "tools" / (std::string(id) + "-1.0") / (std::string(id) + ".exe")).string();
      ASSERT_TRUE((*st)->Upsert(row).ok());
    }
  }
  start({toolJson("x", "1.0", "http://h/x.zip", "ab", "x.exe"), toolJson("y", "1.0", "http://h/y.zip", "ab", "y.exe")});
  app_->waitForTasks();
  EXPECT_EQ(dir_.read("tools/x-1.0/x.exe"), "newest");
  EXPECT_EQ(dir_.read("tools/y-1.0/y.exe"), "current");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "tools")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x-1.0", "y-1.0"}));
  EXPECT_NE(logText().find("已恢复未完成移除的目录：" + (dir_ / "tools" / "x-1.0").string()), std::string::npos);
}

// The same for the kept version of an update that ended between moving it aside and the row write.
TEST_F(QuitTest, StartUpPutsBackAKeptVersionItsRowStillNames) {
  dir_.write("tools/x-2.0/x.exe", "current");
  dir_.write("tools/x-1.0.removing-100/x.exe", "kept");
  dir_.write("tools/x-3.0/x.exe", "unrecorded new version");
  {
    auto st = store::Store::Open(dir_ / "state.db");
    ASSERT_TRUE(st.ok());
    store::Installed row{"x", "2.0", (dir_ / "tools" / "x-2.0").string(), (dir_ / "tools/x-2.0/x.exe").string()};
    row.PrevVersion = "1.0";
    row.PrevInstallDir = (dir_ / "tools" / "x-1.0").string();
    row.PrevEntryPath = (dir_ / "tools/x-1.0/x.exe").string();
    ASSERT_TRUE((*st)->Upsert(row).ok());
  }
  start({toolJson("x", "3.0", "http://h/x.zip", "ab", "x.exe")});
  app_->waitForTasks();
  EXPECT_EQ(dir_.read("tools/x-1.0/x.exe"), "kept");
  EXPECT_NE(logText().find("已恢复未完成移除的目录：" + (dir_ / "tools" / "x-1.0").string()), std::string::npos);
  EXPECT_TRUE(app_->installs().RollbackTool("x").ok()) << "the kept version is usable again";
}

}  // namespace
}  // namespace tamsel::test
