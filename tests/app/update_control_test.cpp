// Control over each tool's updates through the App: the version an update replaces is kept (one
// generation) and can be rolled back to, a hold keeps the automatic update away from a tool, and an
// update that cannot reach the catalog's version is not tried again on every pass. Real packages from
// a loopback server, a real state.db, real started processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "core/launcher/launcher.h"
#include "core/store/store.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateControlTest : public AppFixture {
 protected:
  // Version `v` of tool `id`: a start file that writes its version into ran-<id> in the data folder
  // when it is started, and a data file, served at /<id>-<v>.zip.
  Json version(const std::string& id, const std::string& v) {
    // The entry file is a shell script despite its .exe name, and its `>` overwrites ran-<id> on
    // each start. Reading that file therefore shows which version ran last, e.g. "2.0\n" right
    // after 2.0 was started.
    const std::string start = "#!/bin/sh\necho " + v + " > \"" + (dir_ / ("ran-" + id)).string() + "\"\n";
    // Mode 0755 on x.exe lets the launcher run the unpacked entry directly. The returned URL and
    // digest go into the catalog entry below.
    auto [url, sha] =
        servePackage(id + "-" + v + ".zip", {fileEntry("x.exe", start, 0755), fileEntry("data.txt", "data " + v)});
    return toolJson(id, v, url, sha, "x.exe");
  }
  // Starts the install, waits for the App's task queue, then requires "installed" as the last
  // phase, printing the phase's message otherwise. A failed ASSERT here ends only this helper, not
  // the calling test.
  void install(const std::string& id) {
    ASSERT_TRUE(app_->installs().InstallTool(id).ok());
    app_->waitForTasks();
    ASSERT_EQ(phases(id).back().first, "installed") << phases(id).back().second;
  }
  // Gives back a default Installed when the row is missing, so callers can still compare fields.
  // The failed EXPECT names the id.
  store::Installed row(const std::string& id) {
    auto r = app_->services().store()->Get(id);
    EXPECT_TRUE(r.ok()) << id;
    return r.ok() ? *r : store::Installed{};
  }
  fs::path folder(const std::string& name) { return dir_ / "tools" / name; }
  // Sorted so that comparisons with literal vectors do not depend on the order directory iteration
  // happens to return.
  std::vector<std::string> toolFolders() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "tools")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Finds the tool's card in the list the App reports, matched on ID; a tool not listed yields a
  // null Json.
  Json view(const std::string& id) {
    for (const auto& t : tools())
      if (t["ID"] == id) return t;
    return nullptr;
  }
  // 1.0 installed, then 2.0 offered and installed: 1.0 is the kept version.
  void installTwoVersions(const std::string& id) {
    // The first install leaves x-1.0 and the second adds x-2.0, so afterwards the row holds 2.0
    // with 1.0 as its kept version.
    offer(version(id, "1.0"));
    install(id);
    offer(version(id, "2.0"));
    install(id);
  }
  // The search restarts one character past each hit, so overlapping matches all count, e.g. "aa"
  // in "aaa" counts 2.
  size_t logCount(const std::string& text) {
    const std::string log = logText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Runs one automatic pass under the given reason, which appears in its log line. It then waits
  // for the updater and the task queue, so every download and install the pass started has ended
  // before assertions run.
  void pass(std::string_view reason = "测试") {
    app_->toolUpdater().autoUpdateInstalled(reason);
    app_->toolUpdater().waitIdle();
    app_->waitForTasks();
  }
};

TEST_F(UpdateControlTest, AnUpdateKeepsOneGenerationOfThePreviousVersion) {
  start({});
  offer(version("x", "1.0"));
  install("x");
  // Captured before the update so the kept fields can be matched against the 1.0 row's size and
  // install time.
  const store::Installed first = row("x");

  offer(version("x", "2.0"));
  install("x");
  store::Installed second = row("x");
  EXPECT_EQ(second.Version, "2.0");
  EXPECT_EQ(second.PrevVersion, "1.0");
  // Each version unpacks into its own tools/<id>-<version> folder, which is why the replaced 1.0
  // stays on disk untouched and can be kept.
  EXPECT_EQ(second.PrevInstallDir, folder("x-1.0").string());
  EXPECT_EQ(second.PrevEntryPath, folder("x-1.0/x.exe").string());
  EXPECT_EQ(second.PrevSizeBytes, first.SizeBytes);
  EXPECT_GT(second.PrevSizeBytes, 0);
  EXPECT_EQ(second.PrevInstalledAt, first.InstalledAt);
  EXPECT_EQ(toolFolders(), (std::vector<std::string>{"x-1.0", "x-2.0"}));
  EXPECT_EQ(dir_.read("tools/x-1.0/data.txt"), "data 1.0");
  EXPECT_NE(logText().find("已保留旧版本 x v1.0：" + folder("x-1.0").string()), std::string::npos);
  Json v = view("x");
  EXPECT_EQ(v["PreviousVersion"], "1.0");
  EXPECT_EQ(v["PreviousSize"], first.SizeBytes);
  EXPECT_EQ(v["Held"], false);

  // One generation: the next update keeps 2.0 and lets 1.0 go.
  offer(version("x", "3.0"));
  // Only one generation is kept: installing 3.0 moves 2.0 into the kept slot and deletes the x-1.0
  // folder, which the cleanup log line names.
  install("x");
  EXPECT_EQ(row("x").PrevVersion, "2.0");
  EXPECT_EQ(toolFolders(), (std::vector<std::string>{"x-2.0", "x-3.0"}));
  EXPECT_NE(logText().find("已清理旧版本目录：" + folder("x-1.0").string()), std::string::npos);

  // A reinstall of the installed version keeps what was kept.
  install("x");
  // Installing 3.0 over 3.0 does not push 3.0 into the kept slot; 2.0 stays kept and the folder
  // set is unchanged.
  EXPECT_EQ(row("x").Version, "3.0");
  EXPECT_EQ(row("x").PrevVersion, "2.0");
  EXPECT_EQ(toolFolders(), (std::vector<std::string>{"x-2.0", "x-3.0"}));
}

TEST_F(UpdateControlTest, WithTheSettingOffAnUpdateKeepsNothingAndDropsWhatWasKept) {
  start({});
  installTwoVersions("x");
  // With keepPrevious off, the replaced 2.0 is not kept and the already kept 1.0 is dropped as
  // well. Only x-3.0 remains and every Prev field is empty or zero.
  ASSERT_TRUE(app_->call("SaveConfig", Json::array({Json{{"keepPrevious", false}}})).ok());
  offer(version("x", "3.0"));
  install("x");
  const store::Installed r = row("x");
  EXPECT_EQ(r.Version, "3.0");
  EXPECT_EQ(r.PrevVersion, "");
  EXPECT_EQ(r.PrevInstallDir, "");
  EXPECT_EQ(r.PrevSizeBytes, 0);
  EXPECT_EQ(toolFolders(), std::vector<std::string>{"x-3.0"});
  EXPECT_EQ(view("x")["PreviousVersion"], "");
}

TEST_F(UpdateControlTest, RollbackSwapsTheVersionsWithoutTheNetworkAndHoldsTheTool) {
  start({});
  installTwoVersions("x");
  ASSERT_TRUE(app_->tools().LaunchTool("x").ok());  // a use, which the swap keeps
  // Waits for the exit so the script has written ran-x. The exit also starts an automatic pass,
  // hence the waitIdle that follows.
  ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](auto& e) { return e.name == "tool:exited"; });
  }));
  app_->toolUpdater().waitIdle();
  EXPECT_EQ(dir_.read("ran-x"), "2.0\n");
  const store::Installed before = row("x");
  // A snapshot of the request count, used to show that the roll-back downloads nothing.
  const size_t requests = server_.requestCount();
  // Cleared so that eventNames lists only what the roll-back emits.
  shell_->clear();

  auto answer = app_->call("RollbackTool", Json::array({"x"}));
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // Through the call bridge, a successful roll-back answers with the JSON text "null".
  EXPECT_EQ(*answer, "null");
  store::Installed after = row("x");
  // The roll-back swaps the two slots whole: the current slot takes the kept folder, entry, size
  // and install time, and the kept slot takes those of the former 2.0.
  EXPECT_EQ(after.Version, "1.0");
  EXPECT_EQ(after.InstallDir, folder("x-1.0").string());
  EXPECT_EQ(after.EntryPath, folder("x-1.0/x.exe").string());
  EXPECT_EQ(after.SizeBytes, before.PrevSizeBytes);
  EXPECT_EQ(after.InstalledAt, before.PrevInstalledAt);
  EXPECT_EQ(after.PrevVersion, "2.0");
  EXPECT_EQ(after.PrevInstallDir, folder("x-2.0").string());
  EXPECT_EQ(after.PrevEntryPath, folder("x-2.0/x.exe").string());
  EXPECT_EQ(after.PrevSizeBytes, before.SizeBytes);
  // A roll-back also sets the hold, so the next automatic pass will not reinstall 2.0 straight
  // away.
  EXPECT_TRUE(after.Hold);
  EXPECT_EQ(after.UseCount, 1);
  EXPECT_EQ(server_.requestCount(), requests) << "nothing fetched";
  EXPECT_EQ(toolFolders(), (std::vector<std::string>{"x-1.0", "x-2.0"}));
  // Exactly one progress event and one tool:changed, in that order.
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"progress:installed", "tool:changed"}));
  EXPECT_EQ(phases("x").back().second, "已回退到 v1.0");
  EXPECT_NE(logText().find("已回退 x 到 v1.0（v2.0 保留为旧版本，已暂停自动更新）"), std::string::npos);
  Json v = view("x");
  EXPECT_EQ(v["InstalledVersion"], "1.0");
  // HasUpdate compares the installed 1.0 with the catalog's 2.0, so a held tool still shows its
  // update.
  EXPECT_EQ(v["HasUpdate"], true) << "the card still offers the catalog's version";
  EXPECT_EQ(v["Held"], true);
  EXPECT_EQ(v["PreviousVersion"], "2.0");

  // What starts now is the version rolled back to.
  shell_->clear();
  ASSERT_TRUE(app_->tools().LaunchTool("x").ok());
  ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](auto& e) { return e.name == "tool:exited"; });
  }));
  app_->toolUpdater().waitIdle();
  app_->waitForTasks();
  EXPECT_EQ(dir_.read("ran-x"), "1.0\n");
  EXPECT_EQ(row("x").Version, "1.0") << "the exit's automatic pass leaves a held tool alone";

  // The same button goes back again.
  ASSERT_TRUE(app_->installs().RollbackTool("x").ok());
  // A second roll-back swaps the slots back to 2.0 with 1.0 kept, and leaves the hold set.
  EXPECT_EQ(row("x").Version, "2.0");
  EXPECT_EQ(row("x").PrevVersion, "1.0");
  EXPECT_TRUE(row("x").Hold);
}

TEST_F(UpdateControlTest, RollbackIsRefusedWithItsReasonAndChangesNothing) {
  // A package that trickles in keeps one install running while the roll-back is asked for.
  auto [slowUrl, slowSha] = servePackage("slow.zip", {fileEntry("x.exe", "slow", 0755)});
  Route slow;
  slow.file = dir_ / "pkg-slow.zip";
  slow.chunkSize = 16;
  slow.chunkDelay = 100ms;
  server_.serve("/slow.zip", slow);
  start({toolJson("setup", "1.0", "http://h/s.zip", "ab", "s.exe", Json{{"kind", "installer"}})});
  // Each of the three ends with 2.0 current and 1.0 kept, so a missing kept version is not why
  // they are refused.
  for (const char* id : {"running", "installing", "gone"}) installTwoVersions(id);
  // "never" is only offered, and "single" is installed once, so it has no kept version.
  offer(version("never", "1.0"));
  offer(version("single", "1.0"));
  install("single");
  offer(toolJson("installing", "3.0", slowUrl, slowSha, "x.exe"));
  // No wait after this call: the slow download keeps the install running.
  ASSERT_TRUE(app_->installs().InstallTool("installing").ok());
  fs::remove_all(folder("gone-1.0"));
  // Given a kept 0.9 so that its installer kind, not a missing kept version, is what blocks it.
  store::Installed setupRow{"setup", "1.0", folder("setup-1.0").string(), folder("setup-1.0/s.exe").string()};
  setupRow.PrevVersion = "0.9";
  setupRow.PrevInstallDir = folder("setup-0.9").string();
  ASSERT_TRUE(app_->services().store()->Upsert(setupRow).ok());
  // The script sleeps five seconds, so "running" counts as a running tool throughout the cases.
  const fs::path script = dir_.write("run.sh", "#!/bin/sh\nsleep 5\n");
  fs::permissions(script, fs::perms::owner_all);
  // Started under the id "running" straight through the launcher, not through LaunchTool.
  ASSERT_TRUE(app_->services().launcher()->StartEx("running", script.string(), {}, dir_.path().string(), false).ok());

  struct Case {
    const char* id;
    const char* reason;
  };
  const Case cases[] = {
      {"nope", "工具不存在：nope"},
      {"never", "尚未安装，请先获取"},
      {"single", "没有可回退的旧版本"},
      {"running", "工具正在运行，请先结束进程"},
      {"installing", "工具正在安装，请等待安装结束"},
      {"setup", "安装包类型的工具不能回退，请重新运行旧版本的安装程序"},
  };
  // For each case the row is read before and after the refused call. It must be unchanged, or
  // still absent for tools with no row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto stored = app_->services().store()->Get(c.id);
    shell_->clear();
    auto answer = app_->call("RollbackTool", Json::array({c.id}));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, c.reason);
    // The install under way reports on its own time; the refused tool itself reports nothing.
    if (std::string(c.id) != "installing") EXPECT_TRUE(phases(c.id).empty());
    auto now = app_->services().store()->Get(c.id);
    // Presence is compared first, so "nope" and "never" must stay without a row.
    EXPECT_EQ(now.ok(), stored.ok());
    if (now.ok()) {
      EXPECT_EQ(*now, *stored);
    }
  }
  // An id that is not a string is refused as well.
  EXPECT_FALSE(app_->call("RollbackTool", Json::array({1})).ok());

  // A kept version whose folder went away cannot be gone back to; its record goes too, so the
  // drawer no longer offers it.
  shell_->clear();
  // Unlike the refusals above, this one changes state: the dead kept record is cleared
  // (PrevInstallDir empty), no hold is set, and a single tool:changed tells the view.
  auto gone = app_->installs().RollbackTool("gone");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "旧版本 v1.0 的文件已不存在，无法回退");
  EXPECT_EQ(row("gone").Version, "2.0");
  EXPECT_EQ(row("gone").PrevInstallDir, "");
  EXPECT_FALSE(row("gone").Hold);
  EXPECT_EQ(view("gone")["PreviousVersion"], "");
  EXPECT_EQ(shell_->eventsNamed("tool:changed").size(), 1u);

  // Ends the sleeping process and the slow install so neither outlives the test.
  app_->services().launcher()->Kill("running");
  app_->installs().CancelInstall("installing");
}

// After a roll-back the version left behind is the kept one; updating to it again unpacks it afresh
// into the folder it is kept in, and the version rolled back to becomes the kept one.
TEST_F(UpdateControlTest, UpdatingBackToTheKeptVersionSwapsThemAgain) {
  // After the roll-back, 1.0 is current and 2.0 is kept. The update re-downloads 2.0 and unpacks
  // it into x-2.0, the folder it is kept in, and 1.0 moves into the kept slot.
  start({});
  installTwoVersions("x");
  ASSERT_TRUE(app_->installs().RollbackTool("x").ok());
  install("x");
  const store::Installed r = row("x");
  EXPECT_EQ(r.Version, "2.0");
  EXPECT_EQ(r.InstallDir, folder("x-2.0").string());
  EXPECT_EQ(r.PrevVersion, "1.0");
  EXPECT_EQ(r.PrevInstallDir, folder("x-1.0").string());
  EXPECT_TRUE(r.Hold) << "a manual update leaves the user's hold alone";
  EXPECT_EQ(toolFolders(), (std::vector<std::string>{"x-1.0", "x-2.0"}));
  EXPECT_EQ(dir_.read("tools/x-2.0/data.txt"), "data 2.0");
  EXPECT_EQ(dir_.read("tools/x-1.0/data.txt"), "data 1.0");
}

TEST_F(UpdateControlTest, UninstallRemovesTheKeptVersionTooAndTheFolderButtonOpensTheCurrentOne) {
  // The opener appends its first argument to opened.txt. TAMSEL_FILE_MANAGER points at it for the
  // ScopedEnv's lifetime, so the folder button's path can be read back.
  auto opener =
      dir_.write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir_ / "opened.txt").string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  ScopedEnv fm("TAMSEL_FILE_MANAGER", opener.c_str());
  start({});
  installTwoVersions("x");
  ASSERT_TRUE(app_->tools().OpenToolDir("x").ok());
  // Polls up to 1000 × 10 ms = 10 s for the file to appear. The extra 50 ms lets the printf line
  // be written before it is read.
  for (int i = 0; i < 1000 && !fs::exists(dir_ / "opened.txt"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(dir_.read("opened.txt"), folder("x-2.0").string() + "\n");

  // Uninstalling drops the row together with both x-1.0 and x-2.0.
  ASSERT_TRUE(app_->tools().UninstallTool("x").ok());
  EXPECT_FALSE(app_->services().store()->Get("x").ok());
  EXPECT_TRUE(toolFolders().empty()) << "neither version nor a moved-aside copy remains";
}

TEST_F(UpdateControlTest, HoldIsStoredPerToolAndLiftingItStartsAPass) {
  start({});
  offer(version("x", "1.0"));
  install("x");
  offer(version("x", "2.0"));

  shell_->clear();
  // The hold goes into the tool's own row and emits one tool:changed. The pass that follows leaves
  // x at 1.0 although 2.0 is on offer.
  ASSERT_TRUE(app_->call("SetUpdateHold", Json::array({"x", true})).ok());
  EXPECT_TRUE(row("x").Hold);
  EXPECT_EQ(view("x")["Held"], true);
  EXPECT_EQ(shell_->eventsNamed("tool:changed").size(), 1u);
  EXPECT_NE(logText().find("已暂停自动更新 x"), std::string::npos);
  pass();
  EXPECT_EQ(row("x").Version, "1.0");

  struct Refusal {
    Json args;
    const char* reason;
  };
  // An unknown tool, a non-boolean flag and a missing argument are each refused with their own
  // message.
  const Refusal refusals[] = {
      {Json::array({"nope", true}), "尚未安装，请先获取"},
      {Json::array({"x", "yes"}), "参数错误：SetUpdateHold 的第 2 个参数应为布尔值"},
      {Json::array({"x"}), "参数错误：SetUpdateHold 需要 2 个参数，收到 1 个"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.args.dump());
    auto answer = app_->call("SetUpdateHold", r.args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, r.reason);
  }
  // Setting a hold on a tool never installed does not create a row for it.
  EXPECT_FALSE(app_->services().store()->Get("nope").ok()) << "no row is made for a tool never installed";

  // Lifting the hold brings the waiting update at once.
  ASSERT_TRUE(app_->call("SetUpdateHold", Json::array({"x", false})).ok());
  // Lifting the hold starts a pass at once with its own reason in the log. The waits let it
  // install 2.0 before the checks.
  app_->toolUpdater().waitIdle();
  app_->waitForTasks();
  EXPECT_EQ(row("x").Version, "2.0");
  EXPECT_FALSE(row("x").Hold);
  EXPECT_NE(logText().find("自动更新（恢复自动更新）：发现 1 个工具需要更新：工具 x"), std::string::npos);
}

// Every trigger of the automatic update against a held and a free tool, both installed at 1.0 with
// 2.0 in the catalog: each pass updates the free tool only; the user's own update takes both.
struct Trigger {
  // The case's label, used by PrintTo and in the generated test name.
  const char* name;
  // An empty reason marks the manual case; the test branches on its first character.
  const char* reason;  // the pass's reason in the log; empty for the user's own update
};

// Lets gtest print a parameter by its name rather than its raw bytes.
void PrintTo(const Trigger& t, std::ostream* os) { *os << t.name; }

class HoldTriggerTest : public UpdateControlTest, public ::testing::WithParamInterface<Trigger> {
 protected:
  // The rows and folders an earlier run of the client left: both tools at 1.0, "held" held.
  void seedInstalled() {
    // Writes the rows before start(), so the App finds all three tools already installed at 1.0.
    auto st = store::Store::Open(dir_ / "state.db");
    ASSERT_TRUE(st.ok());
    // "other" is never held and is offered only at 1.0, so it never has an update.
    for (const char* id : {"free", "held", "other"}) {
      dir_.write(std::string("tools/") + id + "-1.0/x.exe", "old");
      store::Installed r{id, "1.0", folder(std::string(id) + "-1.0").string(),
                         folder(std::string(id) + "-1.0/x.exe").string()};
      // Only "held" carries the hold.
      r.Hold = std::string(id) == "held";
      ASSERT_TRUE((*st)->Upsert(r).ok());
    }
  }
};

TEST_P(HoldTriggerTest, APassUpdatesOnlyToolsThatAreNotHeld) {
  const Trigger& trigger = GetParam();
  const std::string name = trigger.name;
  seedInstalled();
  // version() also serves each package, so any install of 2.0 is visible in the request counts.
  const Json free2 = version("free", "2.0");
  const Json held2 = version("held", "2.0");
  const Json other1 = version("other", "1.0");
  // Start-up case: the local catalog offers 1.0 and the served remote offers 2.0. The sync on
  // start runs after 10 ms, and its pass follows the catalog:synced event.
  if (name == "start-up") {
    Json remote = Json::object();
    remote["Tools"] = Json::array({free2, held2, other1});
    server_.serveBytes("/catalog.json", dumpJson(remote));
    settings_["syncOnStart"] = true;
    syncOptions_.startupDelay = 10ms;
    start({version("free", "1.0"), version("held", "1.0"), other1});
    ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& events) {
      return std::any_of(events.begin(), events.end(), [](auto& e) { return e.name == "catalog:synced"; });
    }));
  } else if (name == "after a sync") {
    start({version("free", "1.0"), version("held", "1.0"), other1});
    Json remote = Json::object();
    remote["Tools"] = Json::array({free2, held2, other1});
    server_.serveBytes("/catalog.json", dumpJson(remote));
    auto checked = app_->call("CheckCatalogUpdate", Json::array());
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    ASSERT_EQ(*checked, "true");
  } else if (name == "after a tool exits") {
    start({free2, held2, other1});
    const fs::path script = dir_.write("run.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_TRUE(app_->services().launcher()->StartEx("other", script.string(), {}, dir_.path().string(), false).ok());
    ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& events) {
      return std::any_of(events.begin(), events.end(), [](auto& e) { return e.name == "tool:exited"; });
    }));
  } else if (name == "the setting switched on") {
    settings_["disableAutoUpdate"] = true;
    start({free2, held2, other1});
    ASSERT_TRUE(app_->call("SaveConfig", Json::array({Json{{"disableAutoUpdate", false}}})).ok());
  } else {
    start({free2, held2, other1});
    ASSERT_TRUE(app_->installs().InstallTool("free").ok());
    ASSERT_TRUE(app_->installs().InstallTool("held").ok());
  }
  // Only the automatic triggers wait for tool:autoupdate, the event a pass emits when it finds
  // updates.
  if (*trigger.reason) {
    ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& events) {
      return std::any_of(events.begin(), events.end(), [](auto& e) { return e.name == "tool:autoupdate"; });
    }));
  }
  app_->toolUpdater().waitIdle();
  app_->waitForTasks();

  EXPECT_EQ(row("free").Version, "2.0");
  // A pass never updates the held tool; only the manual case moves it to 2.0.
  EXPECT_EQ(row("held").Version, *trigger.reason ? "1.0" : "2.0");
  EXPECT_TRUE(row("held").Hold) << "nothing lifts the user's hold";
  // Zero requests for the held package on a pass, one in the manual case, so a pass does not even
  // download it.
  EXPECT_EQ(server_.requestCount("/held-2.0.zip"), *trigger.reason ? 0u : 1u);
  if (*trigger.reason) {
    EXPECT_NE(logText().find(std::string("自动更新（") + trigger.reason + "）：发现 1 个工具需要更新：工具 free"),
              std::string::npos)
        << logText();
    ASSERT_EQ(shell_->eventsNamed("tool:autoupdate").size(), 1u);
    EXPECT_EQ(shell_->eventsNamed("tool:autoupdate")[0].payload["names"], Json::array({"工具 free"}));
  }
  // For automatic triggers "held" is still at 1.0, so it shows the update; after the manual
  // install it is at 2.0 and does not.
  EXPECT_EQ(view("held")["HasUpdate"], *trigger.reason != '\0') << "a held tool still shows its update";
}

const Trigger kTriggers[] = {
    {"start-up", "启动检查"},
    {"after a sync", "内容更新后"},
    {"after a tool exits", "工具退出后"},
    {"the setting switched on", "开启自动更新"},
    {"manual", ""},
};

// Spaces and hyphens become underscores, e.g. "start-up" → "start_up", because gtest accepts only
// letters, digits and underscores in parameter names.
INSTANTIATE_TEST_SUITE_P(Triggers, HoldTriggerTest, ::testing::ValuesIn(kTriggers),
                         [](const ::testing::TestParamInfo<Trigger>& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// "1.2" and "1.2.0" are one release: the list offers no update and no pass installs one.
TEST_F(UpdateControlTest, AVersionWrittenDifferentlyIsNotAnUpdate) {
  // One package serves every case; nothing is installed here, only compared.
  auto [url, sha] = servePackage("p.zip", {fileEntry("x.exe", "x", 0755)});
  struct Case {
    const char* installed;
    const char* offered;
    bool update;
  };
  // Trailing ".0", a leading "v" and a leading zero all compare equal. "1.2" → "1.10" counts as an
  // update, so parts are compared as numbers (10 > 2), not as text.
  const Case cases[] = {
      {"1.2.0", "1.2", false}, {"1.2", "1.2.0", false},  {"v1.2", "1.2.0", false},
      {"01.2", "1.2", false},  {"1.2.0", "1.2.1", true}, {"1.2", "1.10", true},
  };
  std::vector<Json> entries;
  for (size_t i = 0; i < std::size(cases); ++i)
    entries.push_back(toolJson("t" + std::to_string(i), cases[i].offered, url, sha, "x.exe"));
  start(entries);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Rows are upserted after start() with no entry path or folder; only the version comparison is
    // exercised.
    store::Installed r{"t" + std::to_string(i), cases[i].installed, folder("t" + std::to_string(i)).string(), ""};
    ASSERT_TRUE(app_->services().store()->Upsert(r).ok());
  }
  std::set<std::string> updatable;
  // The updater's list and each card's HasUpdate must agree in every case.
  for (const auto& t : app_->toolUpdater().updatable()) updatable.insert(t.ID);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "t" + std::to_string(i);
    SCOPED_TRACE(std::string(cases[i].installed) + " installed, " + cases[i].offered + " offered");
    EXPECT_EQ(view(id)["HasUpdate"], cases[i].update);
    EXPECT_EQ(updatable.count(id) > 0, cases[i].update);
  }
}

// A package that does not match its digest fails on every try. Each trigger would fetch it again;
// the attempt is remembered instead, logged once, until the catalog entry changes.
TEST_F(UpdateControlTest, AnUpdateThatFallsShortIsNotRepeatedOnEveryPass) {
  start({});
  offer(version("x", "1.0"));
  install("x");
  Json broken = version("x", "2.0");
  // A digest that differs from the served package's, so 2.0 downloads but fails its check.
  broken["pkg"]["sha256"] = std::string(64, 'a');
  offer(broken);
  // This entry's digest is a single space. It fails in its own way and must also be logged only
  // once.
  Json refused = toolJson("nodigest", "2.0", "http://127.0.0.1:9/none.zip", " ", "x.exe");
  offer(refused);
  // Seeded at 1.0 so its offered 2.0 counts as an update.
  store::Installed old{"nodigest", "1.0", folder("nodigest-1.0").string(), ""};
  ASSERT_TRUE(app_->services().store()->Upsert(old).ok());

  // The first pass downloads x-2.0 once, fails, and logs the no-retry line once.
  pass();
  EXPECT_EQ(server_.requestCount("/x-2.0.zip"), 1u);
  EXPECT_EQ(row("x").Version, "1.0");
  EXPECT_EQ(logCount("自动更新 x 未能更新到 v2.0，在该版本的内容变化前不再自动重试"), 1u);
  EXPECT_EQ(logCount("自动更新 nodigest 失败："), 1u);

  shell_->clear();
  // Two more passes under other reasons: no new download and no repeated log line for either tool.
  pass("工具退出后");
  pass("内容更新后");
  EXPECT_EQ(server_.requestCount("/x-2.0.zip"), 1u) << "no second download of the same entry";
  EXPECT_EQ(logCount("自动更新 x 未能更新到 v2.0"), 1u);
  EXPECT_EQ(logCount("自动更新 nodigest 失败："), 1u);
  // With both updates remembered as failed, nothing remains to update, so no tool:autoupdate event
  // is sent.
  EXPECT_TRUE(shell_->eventsNamed("tool:autoupdate").empty()) << "an empty pass says nothing";
  EXPECT_EQ(view("x")["HasUpdate"], true) << "the card still offers it";

  // The user's own update still tries.
  ASSERT_TRUE(app_->installs().InstallTool("x").ok());
  // The user's own install ignores the remembered failure and downloads again, for a total of 2
  // requests.
  app_->waitForTasks();
  EXPECT_EQ(server_.requestCount("/x-2.0.zip"), 2u);

  // A corrected entry is a new attempt.
  offer(version("x", "2.0"));
  // Offering 2.0 again with the package's real digest changes the entry, so the next pass tries it
  // afresh and succeeds.
  pass();
  EXPECT_EQ(row("x").Version, "2.0");
}

}  // namespace
}  // namespace tamsel::test
