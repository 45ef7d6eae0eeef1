// Running out of space during an update: the download, and separately the unpacking, fails with
// the flow's own error and its cause, the installed version and its row stay as they were, and no
// partial folder is left in the tools folder.
//
// The data folder is a 1 MiB tmpfs when this process may mount one (root with the right to mount);
// otherwise each case runs in a child process whose file size limit is 512 KiB (SIGXFSZ ignored,
// so an oversized write fails with EFBIG instead of ending the process). TAMSEL_FULL_DISK=rlimit
// forces the second way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app_fixture.h"
#include "core/downloader/downloader.h"
#include "core/store/store.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;

class FullDiskTest : public AppFixture {
 protected:
  void SetUp() override {
    const char* forced = std::getenv("TAMSEL_FULL_DISK");
    if (!(forced && std::string(forced) == "rlimit") &&
        ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0) {
      mounted_ = true;
      cause_ = "No space left on device";
    } else {
      cause_ = "File too large";
    }
  }
  void TearDown() override {
    AppFixture::TearDown();
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }

  // Serves a zip of `entries` from outside the data folder; returns {url, sha256}.
  std::pair<std::string, std::string> serveOutside(const std::vector<ArchiveEntry>& entries) {
    const fs::path file = packages_ / "x.zip";
    writeZip(file, entries);
    Route route;
    route.file = file;
    server_.serve("/x.zip", route);
    auto sha = downloader::fileSHA256(file);
    return {server_.url("/x.zip"), sha.ok() ? *sha : ""};
  }

  // Runs `scenario` on the small file system, or in a child process under the file size limit. The
  // child makes its own App (threads do not survive a fork) and ends without shutting it down.
  void onFullDisk(const std::function<void()>& scenario) {
    if (mounted_) {
      scenario();
      return;
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{512 * 1024, 512 * 1024};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
      scenario();
      if (app_) app_->waitForTasks();
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed in the child (its output is above)";
  }

  // Version 1.0 installed: its folder, start file and row.
  void seedInstalledOld() {
    dir_.write("tools/x-1.0/x.exe", "old");
    store::Installed old;
    old.ToolID = "x";
    old.Version = "1.0";
    old.InstallDir = (dir_ / "tools" / "x-1.0").string();
    old.EntryPath = (dir_ / "tools" / "x-1.0" / "x.exe").string();
    ASSERT_TRUE(app_->services().store()->Upsert(old).ok());
  }

  void expectOldVersionIntact() {
    auto row = app_->services().store()->Get("x");
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(row->Version, "1.0");
    EXPECT_EQ(row->InstallDir, (dir_ / "tools" / "x-1.0").string());
    EXPECT_EQ(dir_.read("tools/x-1.0/x.exe"), "old");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "tools")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"x-1.0"}) << "no partial or temporary folder is left";
  }

  bool mounted_ = false;
  std::string cause_;
  TempDir packages_;
};

TEST_F(FullDiskTest, DownloadThatRunsOutOfSpaceKeepsTheInstalledVersion) {
  // Incompressible, so the package itself is larger than the space left.
  auto [url, sha] = serveOutside({fileEntry("x.exe", noise(2 * 1024 * 1024), 0755)});
  // A failed write is retried like a network fault (one retry here: it resumes and fails again).
  settings_ = Json{{"retry", 1}};
  onFullDisk([&] {
    start({toolJson("x", "2.0", url, sha, "x.exe")});
    seedInstalledOld();
    ASSERT_TRUE(app_->installs().InstallTool("x").ok());
    app_->waitForTasks();
    const std::string part = (dir_ / "cache" / "x.zip.part").string();
    const std::string want = "write " + part + ": " + cause_;
    ASSERT_FALSE(phases("x").empty());
    EXPECT_EQ(phases("x").back(), std::make_pair(std::string("error"), want));
    const auto all = phases("x");
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& p) { return p.first == "retrying"; }), 1);
    EXPECT_NE(logText().find("下载失败 x: " + want), std::string::npos) << logText();
    expectOldVersionIntact();
  });
}

TEST_F(FullDiskTest, UnpackingThatRunsOutOfSpaceKeepsTheInstalledVersion) {
  // A small package that unpacks to far more than the space left.
  auto [url, sha] = serveOutside({fileEntry("x.exe", "new", 0755), fileEntry("data/big.bin", std::string(4 << 20, '\0'))});
  onFullDisk([&] {
    start({toolJson("x", "2.0", url, sha, "x.exe")});
    seedInstalledOld();
    ASSERT_TRUE(app_->installs().InstallTool("x").ok());
    app_->waitForTasks();
    ASSERT_FALSE(phases("x").empty());
    const auto last = phases("x").back();
    EXPECT_EQ(last.first, "error");
    // The file being written sits in the temporary folder, whose name carries a time stamp.
    const std::string prefix = "write " + (dir_ / "tools" / "x-2.0.tmp-").string();
    EXPECT_EQ(last.second.rfind(prefix, 0), 0u) << last.second;
    EXPECT_TRUE(last.second.ends_with("/data/big.bin: " + cause_)) << last.second;
    EXPECT_NE(logText().find("解压失败 x: " + last.second), std::string::npos) << logText();
    expectOldVersionIntact();
  });
}

}  // namespace
}  // namespace tamsel::test
