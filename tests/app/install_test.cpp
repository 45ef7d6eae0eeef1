// Installing through the App: real downloads from a loopback server, real zips, a real state.db.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/downloader/downloader.h"
#include "core/store/store.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;

const std::vector<ArchiveEntry> kTwoFiles = {fileEntry("hasher.exe", "#!/bin/sh\nexit 0\n", 0755),
                                             fileEntry("readme.txt", "hi")};

class InstallTest : public AppFixture {
 protected:
  // A package that trickles in (16 bytes every 100 ms), so a cancel or a second click lands mid-download.
  std::pair<std::string, std::string> serveSlowPackage() {
    // servePackage writes the zip as dir_/pkg-slow.zip and returns its URL and SHA-256;
    // registering /slow.zip again with a throttled route keeps that URL and digest valid while
    // slowing the transfer, so both install and cancel tests hit one real, matching package.
    auto served = servePackage("slow.zip", kTwoFiles);
    Route slow;
    slow.file = dir_ / "pkg-slow.zip";
    // Sixteen-byte chunks at 100 ms apart mean even this two-entry zip needs many chunks, so the
    // download is still running when the test acts.
    slow.chunkSize = 16;
    slow.chunkDelay = std::chrono::milliseconds(100);
    server_.serve("/slow.zip", slow);
    return served;
  }
};

TEST_F(InstallTest, AppKindOverHttpReportsEveryStepInOrder) {
  auto [url, sha] = servePackage("hasher.zip", kTwoFiles);
  start({toolJson("hasher", "1.2.0", url, sha, "hasher.exe")});
  // InstallTool returns as soon as the install is accepted and the work runs as a task, so the
  // test waits for the installed phase and then for every task before reading the events.
  ASSERT_TRUE(app_->installs().InstallTool("hasher").ok());
  ASSERT_TRUE(waitForPhase("hasher", "installed"));
  // Waiting for tasks after the installed phase also lets the final tool:changed event arrive,
  // which the expected list below ends with.
  app_->waitForTasks();

  std::vector<std::string> names = eventNames();
  // Downloading reports come at most every 300 ms, so a small file may have none or a few.
  names.erase(std::remove(names.begin(), names.end(), "progress:downloading"), names.end());
  // Three extracting reports for two archive entries: one opening report, then one per entry of
  // kTwoFiles.
  EXPECT_EQ(names, (std::vector<std::string>{"progress:verifying", "progress:done", "tool:changed",
                                             "progress:extracting", "progress:extracting", "progress:extracting",
                                             "progress:installed", "tool:changed"}));
  // phases() yields the (phase, message) pairs of this tool's progress events in the order they
  // were sent.
  auto ph = phases("hasher");
  auto firstExtract = std::find_if(ph.begin(), ph.end(), [](auto& p) { return p.first == "extracting"; });
  ASSERT_NE(firstExtract, ph.end());
  EXPECT_EQ(firstExtract->second, "正在解压");
  // The report right after the opening one names the first entry taken from the zip.
  EXPECT_EQ((firstExtract + 1)->second, "hasher.exe");
  EXPECT_EQ(ph.back(), (std::pair<std::string, std::string>{"installed", "安装完成"}));

  auto row = app_->services().store()->Get("hasher");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->Version, "1.2.0");
  // The install folder is tools/<id>-<version> under the test directory, and the entry path is the
  // catalog entry resolved inside it.
  EXPECT_EQ(fs::path(row->InstallDir), dir_ / "tools" / "hasher-1.2.0");
  EXPECT_EQ(fs::path(row->EntryPath), dir_ / "tools" / "hasher-1.2.0" / "hasher.exe");
  EXPECT_GT(row->SizeBytes, 0);
  EXPECT_FALSE(row->InstalledAt.empty());
  EXPECT_NE(logText().find("安装完成 hasher v1.2.0"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "cache" / "hasher.zip")) << "keepArchive off: the cached package is cleaned";
}

TEST_F(InstallTest, CachedPackageIsReusedWithOneDoneReport) {
  auto [url, sha] = servePackage("hasher.zip", kTwoFiles);
  start({toolJson("hasher", "1.2.0", url, sha, "hasher.exe")});
  fs::create_directories(dir_ / "cache");
  // Copying the served file into the cache under the archive's name gives the cached copy the
  // digest the catalog expects.
  fs::copy_file(dir_ / "pkg-hasher.zip", dir_ / "cache" / "hasher.zip");
  ASSERT_TRUE(app_->installs().InstallTool("hasher").ok());
  ASSERT_TRUE(waitForPhase("hasher", "installed"));
  app_->waitForTasks();
  // Zero requests proves the cached package was used instead of a download, and the first progress
  // report is done at 100 percent.
  EXPECT_EQ(server_.requestCount(), 0u);
  auto ph = phases("hasher");
  ASSERT_FALSE(ph.empty());
  EXPECT_EQ(ph.front().first, "done");
  EXPECT_EQ(shell_->eventsNamed("tool:progress").front().payload["percent"], 100);
}

TEST_F(InstallTest, RefusalsAndBusyRequests) {
  auto [url, sha] = serveSlowPackage();
  // The three tools share the slow URL; nodigest has a digest of blanks only and escape has a
  // version containing path separators, so both must be refused before any download starts.
  start({toolJson("nodigest", "1.0", url, "   ", "hasher.exe"), toolJson("slow", "1.0", url, sha, "hasher.exe"),
         toolJson("escape", "1/../../../outside", url, sha, "hasher.exe")});

  // The unknown id goes through app_->call, the bound entry point, and still yields the plain
  // error message.
  auto unknown = app_->call("InstallTool", Json::array({"ghost"}));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "工具不存在：ghost");
  auto refused = app_->installs().InstallTool("nodigest");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "工具「工具 nodigest」缺少 SHA256 校验值，已拒绝安装（请联系管理员处理）");
  EXPECT_TRUE(shell_->events().empty()) << "a refused install sends no event";

  // A version with a separator would name a folder outside the tools folder.
  auto escaping = app_->installs().InstallTool("escape");
  ASSERT_FALSE(escaping.ok());
  EXPECT_EQ(escaping.error().message, "工具「工具 escape」的版本号非法：\"1/../../../outside\"");
  EXPECT_TRUE(shell_->events().empty());

  ASSERT_TRUE(app_->installs().InstallTool("slow").ok());
  // The second call is accepted but starts no second transfer: the request count of one checked
  // below proves it.
  ASSERT_TRUE(app_->installs().InstallTool("slow").ok()) << "a second click while busy succeeds";
  EXPECT_TRUE(app_->installs().isBusy("slow"));
  // While an install is running the same tool cannot be uninstalled.
  auto busyUninstall = app_->tools().UninstallTool("slow");
  ASSERT_FALSE(busyUninstall.ok());
  EXPECT_EQ(busyUninstall.error().message, "工具正在安装，请等待安装结束");
  while (server_.activeBodies() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(app_->installs().CancelInstall("slow"));
  app_->waitForTasks();
  // Exactly one request reached /slow.zip although InstallTool was called twice.
  EXPECT_EQ(server_.requestCount("/slow.zip"), 1u) << "the second click started nothing";
  EXPECT_FALSE(app_->installs().isBusy("slow"));
}

TEST_F(InstallTest, CancelDuringDownloadReportsCanceledThenError) {
  auto [url, sha] = serveSlowPackage();
  start({toolJson("slow", "1.0", url, sha, "hasher.exe")});
  ASSERT_TRUE(app_->installs().InstallTool("slow").ok());
  // Wait until the transfer has begun, so the cancel hits a running download.
  while (server_.activeBodies() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(app_->installs().CancelInstall("slow"));
  app_->waitForTasks();

  std::vector<std::string> names = eventNames();
  names.erase(std::remove(names.begin(), names.end(), "progress:downloading"), names.end());
  // A cancelled download reports canceled and then error, each followed by tool:changed; the
  // throttled download's progress reports are dropped since their count depends on timing.
  EXPECT_EQ(names, (std::vector<std::string>{"progress:canceled", "tool:changed", "progress:error", "tool:changed"}));
  EXPECT_EQ(phases("slow").back().second, "已取消");
  EXPECT_FALSE(app_->installs().CancelInstall("slow")) << "nothing left to cancel";
  // A cancelled install leaves no record in the store.
  EXPECT_FALSE(app_->services().store()->Get("slow").ok());
}

TEST_F(InstallTest, UpdateRemovesOldFolderInsideToolsOnly) {
  settings_["keepPrevious"] = false;  // kept versions: update_control_test.cpp
  auto [url, sha] = servePackage("x.zip", {fileEntry("x.exe", "v", 0755)});
  // Both tools use the same package; x updates from 1.0.0 to 1.1.0 inside tools, y updates from a
  // record whose folder lies outside tools.
  start({toolJson("x", "1.1.0", url, sha, "x.exe"), toolJson("y", "2.0", url, sha, "x.exe")});
  // A fake earlier install of x, on disk and in the store, stands where the update must clean up.
  fs::create_directories(dir_ / "tools" / "x-1.0.0");
  dir_.write("tools/x-1.0.0/x.exe", "old");
  store::Installed old{"x", "1.0.0", (dir_ / "tools" / "x-1.0.0").string(), (dir_ / "tools/x-1.0.0/x.exe").string()};
  // A use count of 7 on the old record lets the test check that the update writes a fresh record,
  // whose count is 0.
  old.UseCount = 7;
  ASSERT_TRUE(app_->services().store()->Upsert(old).ok());
  fs::path outside = dir_ / "elsewhere";
  dir_.write("elsewhere/keep.txt", "mine");
  // y's recorded install folder is dir_/elsewhere, outside the tools folder, holding a file that
  // must survive y's update.
  store::Installed located{"y", "1.0", outside.string(), (outside / "keep.txt").string()};
  ASSERT_TRUE(app_->services().store()->Upsert(located).ok());

  ASSERT_TRUE(app_->installs().InstallTool("x").ok());
  ASSERT_TRUE(app_->installs().InstallTool("y").ok());
  app_->waitForTasks();
  // With keepPrevious off, the old version's folder inside tools is removed and the removal is
  // logged with its path.
  EXPECT_FALSE(fs::exists(dir_ / "tools" / "x-1.0.0"));
  EXPECT_TRUE(fs::exists(dir_ / "tools" / "x-1.1.0" / "x.exe"));
  EXPECT_NE(logText().find("已清理旧版本目录：" + (dir_ / "tools" / "x-1.0.0").string()), std::string::npos);
  auto row = app_->services().store()->Get("x");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->UseCount, 0) << "a fresh record";
  EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "a folder outside the tools folder is never removed";
}

TEST_F(InstallTest, MissingEntryReportsPackageStructure) {
  // The package holds only root/readme.txt while the catalog's entry is run.exe, so extraction
  // finds no entry and no .exe at all.
  auto [url, sha] = servePackage("bad.zip", {fileEntry("root/readme.txt", "x")});
  start({toolJson("bad", "1.0", url, sha, "run.exe")});
  ASSERT_TRUE(app_->installs().InstallTool("bad").ok());
  ASSERT_TRUE(waitForPhase("bad", "error"));
  app_->waitForTasks();
  // The error message names the missing entry and, since the package has no .exe anywhere, points
  // at the archive's contents and the strip-root setting.
  EXPECT_EQ(phases("bad").back().second,
            "包结构错误：未找到 run.exe（包内没有找到任何 .exe 文件，请检查压缩包内容和「剥离最外层目录」设置）");
  EXPECT_NE(logText().find("入口缺失 bad: 包结构错误"), std::string::npos);
  EXPECT_FALSE(app_->services().store()->Get("bad").ok()) << "nothing recorded";
}

// A package made the way tools for this platform are: xz-compressed tar, one program under a
// hard-linked second name and reached through a symbolic link that is also the catalog's entry.
TEST_F(InstallTest, TarPackageWithLinksInstallsCompletelyAndCountsHardLinksOnce) {
  // The tar is written directly with xz, so the test computes its digest itself instead of using
  // servePackage.
  const fs::path file = dir_ / "pkg-linked.tar.xz";
  writeTarFiltered(
      file,
      {dirEntry("linked-2.0/"), fileEntry("linked-2.0/lib/linked/run", std::string(3000, 'r'), 0755),
       hardlinkEntry("linked-2.0/bin/linked-alias", "linked-2.0/lib/linked/run"),
       symlinkEntry("linked-2.0/bin/linked", "../lib/linked/run"), fileEntry("linked-2.0/readme", "12345")},
      "xz");
  Route route;
  route.file = file;
  server_.serve("/linked.tar.xz", route);
  auto sha = downloader::fileSHA256(file);
  ASSERT_TRUE(sha.ok());
  Json tool = toolJson("linked", "2.0", server_.url("/linked.tar.xz"), *sha, "bin/linked");
  // stripRoot drops the top folder linked-2.0/, so bin/ and lib/ land directly in tools/linked-2.0
  // as the target checks below expect.
  tool["pkg"]["archive"] = "tar.xz";
  tool["pkg"]["stripRoot"] = true;
  start({tool});
  ASSERT_TRUE(app_->installs().InstallTool("linked").ok());
  ASSERT_TRUE(waitForPhase("linked", "installed")) << logText();
  app_->waitForTasks();

  const fs::path target = dir_ / "tools" / "linked-2.0";
  EXPECT_TRUE(fs::is_symlink(target / "bin" / "linked"));
  // equivalent() holds only if the alias was created as a hard link to the same file, not as a
  // separate copy.
  EXPECT_TRUE(fs::equivalent(target / "bin" / "linked-alias", target / "lib" / "linked" / "run"));
  auto row = app_->services().store()->Get("linked");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(fs::path(row->EntryPath), target / "bin" / "linked");
  // 3000 bytes of program plus the 5-byte readme give 3005: the hard-linked alias adds nothing and
  // the symbolic link is not counted as size.
  EXPECT_EQ(row->SizeBytes, 3005) << "the program's two names occupy its space once";
  // The tools listing reports the same size on disk as the stored record.
  EXPECT_EQ(tools()[0]["SizeOnDisk"], 3005);
}

}  // namespace
}  // namespace tamsel::test
