// The App's lifecycle, bound-call table, tool views and the launch, stop, uninstall and open-folder
// operations, with real processes started from installed packages.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app_fixture.h"
#include "core/launcher/launcher.h"
#include "core/store/store.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;

// Adds nothing to the fixture; it only gives these tests their own suite name.
class AppTest : public AppFixture {};

// Skips start(), because start would overwrite catalog.json. No config.json is written either, so
// the App's own defaults apply.
TEST_F(AppTest, CorruptCatalogGivesDefaultCategoriesAndNoTools) {
  dir_.write("catalog.json", "{ not json");
  shell_ = std::make_unique<FakeShell>();
  app_ = std::make_unique<app::App>();
  app_->startup(*shell_);
  Json cats = app_->tools().GetCategories();
  ASSERT_EQ(cats.size(), 5u);
  EXPECT_EQ(cats[0]["ID"], "image");
  EXPECT_EQ(cats[4]["Name"], "网络工具");
  EXPECT_EQ(tools(), Json::array());
  EXPECT_NE(logText().find("清单加载失败："), std::string::npos);
  EXPECT_EQ(dir_.read("catalog.json"), "{ not json") << "the bad file is left alone";
}

// A directory at the database path makes opening the store fail. The App still starts, lists the
// catalog tool as not installed, and refuses launches.
TEST_F(AppTest, StartupWithoutStoreStillRuns) {
  fs::create_directories(dir_ / "state.db");  // a folder where the database file should be
  start({toolJson("a", "1.0", "http://127.0.0.1:1/a.zip", "ab", "a.exe")});
  EXPECT_EQ(app_->services().store(), nullptr);
  EXPECT_NE(logText().find("状态库打开失败："), std::string::npos);
  Json list = tools();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["Installed"], false);
  auto launch = app_->tools().LaunchTool("a");
  ASSERT_FALSE(launch.ok());
  EXPECT_EQ(launch.error().message, "状态库未就绪");
}

// Without start() there is no catalog or config file, so this is a first run: the App writes both
// files and seeds the eight tools counted below.
TEST_F(AppTest, StartupLogsAndSeedsFirstRun) {
  shell_ = std::make_unique<FakeShell>();
  app_ = std::make_unique<app::App>();
  app_->startup(*shell_);
  std::string log = logText();
  EXPECT_NE(log.find(" 启动，数据目录：" + dir_.path().string() + "\n"), std::string::npos);
  EXPECT_NE(log.find(" 客户端版本：v1.1.3（通道 stable）\n"), std::string::npos);
  EXPECT_NE(log.find(" 托盘：最小化到托盘=true，关闭到托盘=false\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "catalog.json"));
  EXPECT_TRUE(fs::exists(dir_ / "config.json"));
  EXPECT_EQ(tools().size(), 8u);
}

// Checks each failure the call table reports, in order: unknown name, argument count, argument
// type. It then checks that results come back as JSON text ("[]", "false", "null").
TEST_F(AppTest, BoundCallConvention) {
  start({});
  auto unknown = app_->call("NoSuchThing", Json::array());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "未知操作：NoSuchThing");
  auto count = app_->call("LaunchTool", Json::array());
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().message, "参数错误：LaunchTool 需要 1 个参数，收到 0 个");
  auto type = app_->call("LaunchTool", Json::array({42}));
  ASSERT_FALSE(type.ok());
  EXPECT_EQ(type.error().message, "参数错误：LaunchTool 的第 1 个参数应为文本");
  auto running = app_->call("GetRunning", Json::array());
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(*running, "[]") << "an empty list, not null";
  auto cancel = app_->call("CancelInstall", Json::array({"x"}));
  ASSERT_TRUE(cancel.ok());
  EXPECT_EQ(*cancel, "false");
  auto kill = app_->call("KillTool", Json::array({"unknown"}));
  ASSERT_TRUE(kill.ok());
  EXPECT_EQ(*kill, "null");
  // KillTool on an unknown id still emits exactly one tool:changed.
  EXPECT_EQ(shell_->eventsNamed("tool:changed").size(), 1u) << "KillTool notifies whatever the outcome";
}

// Emits before startup reach no shell and are lost; the first event after startup is the only one
// recorded. The compact dump pins the payload's key order as well.
TEST_F(AppTest, EventsBeforeStartupAreDropped) {
  app::App app;
  app.services().emit("tool:changed");
  app.services().step("a", "done", 100, "");
  SUCCEED() << "no shell attached: nothing to reach, nothing crashes";
  FakeShell shell;
  app.startup(shell);
  app.services().progress(app::ProgressEvent{"a", "extracting", 50, 1, 2, 3, 4, "f.txt"});
  auto ev = shell.eventsNamed("tool:progress");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(dumpJsonCompact(ev[0].payload),
            R"({"toolId":"a","phase":"extracting","percent":50,"done":1,"total":2,"speed":3,"eta":4,"message":"f.txt","auto":false})");
  ASSERT_TRUE(app.call("SaveConfig", Json::array({Json::object()})).ok());
  ASSERT_EQ(shell.eventsNamed("ui:changed").size(), 1u);
  EXPECT_EQ(shell.eventsNamed("ui:changed")[0].payload["theme"], "dark");
  app.Shutdown();
}

// Table-driven; each case rewrites config.json before start, which reads it. The loop then shuts
// down, resets the App and deletes the log, so the next case's log search cannot match an earlier
// run's lines.
TEST_F(AppTest, CloseHookAndQuit) {
  struct Case {
    const char* name;
    bool closeToTray, withTray, trayReady, prevented;
    const char* logged;
  };
  const Case cases[] = {
      {"close to tray, tray ready", true, true, true, true, "关闭按钮：已开启「关闭时缩到托盘」，缩到通知区不退出"},
      {"close to tray, tray not ready", true, true, false, false, "托盘尚未就绪，关闭按钮按普通退出处理"},
      {"close to tray off", false, true, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("config.json", c.closeToTray ? R"({"closeToTray":true})" : R"({"closeToTray":false})");
    start({}, c.withTray, c.trayReady);
    EXPECT_EQ(app_->OnBeforeClose(), c.prevented);
    if (c.logged) {
      EXPECT_NE(logText().find(c.logged), std::string::npos);
    }
    // Only a prevented close hides the window, exactly once.
    EXPECT_EQ(shell_->tray->hides.load(), c.prevented ? 1 : 0);
    app_->Shutdown();
    app_.reset();
    fs::remove(dir_ / "logs" / "app.log");
  }

  // The quit path runs with close-to-tray on, to show that a quit overrides it.
  dir_.write("config.json", R"({"closeToTray":true})");
  start({});
  app_->QuitApp();
  EXPECT_TRUE(app_->quitting());
  EXPECT_FALSE(app_->OnBeforeClose()) << "after a quit the close always proceeds";
  EXPECT_EQ(shell_->tray->disposes.load(), 1);
  auto calls = shell_->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "releaseSingleInstance"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "quit"), calls.end());
  // The shell (a fake) never stops, so the forced end follows after 1.5 s.
  for (int i = 0; i < 1000 && exits_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(exits_.load(), 1);
  EXPECT_NE(logText().find("退出超时，强制结束进程"), std::string::npos);
}

// With the tray not ready, MinimizeToTray and ShowMainWindow fall back to the shell's own minimise
// and show. OnShow and ShouldHideToTray are the callbacks the App gave the tray.
TEST_F(AppTest, TrayFallbacksForShowAndMinimise) {
  start({}, true, false);
  app_->MinimizeToTray();
  app_->ShowMainWindow();
  auto calls = shell_->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "minimiseWindow"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "showWindow"), calls.end());
  shell_->tray->callbacks.OnShow();
  EXPECT_EQ(shell_->eventsNamed("tool:changed").size(), 1u);
  EXPECT_TRUE(shell_->tray->callbacks.ShouldHideToTray());
}

// Store rows are added for older, hidden and lost; setup has no row and counts as installed
// because its runPath file exists.
TEST_F(AppTest, GetToolsMergesInstalledState) {
  Json hidden = toolJson("hidden", "1.0", "http://h/x.zip", "ab", "x.exe");
  hidden["visible"] = false;
  Json installer = toolJson("setup", "3.0", "http://h/s.zip", "ab", "setup.exe",
                            Json{{"kind", "installer"}, {"runPath", "${TAMSEL_TEST_PF}/Prog/prog.exe"}});
  installer["pkg"]["size"] = 1024;
  Json lost = toolJson("lost", "1.0", "http://h/l.zip", "ab", "setup.exe",
                       Json{{"kind", "installer"}, {"runName", "lost.exe"}});
  start({toolJson("older", "0.9", "http://h/o.zip", "ab", "o.exe"), hidden, installer, lost,
         toolJson("fresh", "1.0", "http://h/f.zip", "ab", "f.exe")});
  dir_.write("pf/Prog/prog.exe", "x");
  // The variable is set after start and still counts, since the views are built at each GetTools
  // call.
  ScopedEnv pf("TAMSEL_TEST_PF", (dir_ / "pf").c_str());
  for (const char* id : {"older", "hidden", "lost"}) {
    store::Installed row{id, "1.0", (dir_ / "tools" / id).string(), ""};
    if (row.ToolID == "older") {
      row.Hold = true;
      row.PrevVersion = "0.8";
      row.PrevInstallDir = (dir_ / "tools" / "older-0.8").string();
      row.PrevSizeBytes = 4096;
    }
    ASSERT_TRUE(app_->services().store()->Upsert(row).ok());
  }
  Json list = *parseJson(app_->tools().GetTools());  // as it crosses the bridge
  // Five catalog tools minus the hidden one gives four.
  ASSERT_EQ(list.size(), 4u) << "the hidden tool is left out";
  std::map<std::string, Json> byId;
  for (auto& t : list) byId[t["ID"]] = t;
  EXPECT_EQ(byId["older"]["Installed"], true);
  // Installed 1.0 against catalog 0.9: any difference counts as an update, not only a newer
  // catalog version.
  EXPECT_EQ(byId["older"]["HasUpdate"], true) << "an older catalog version still differs";
  EXPECT_EQ(byId["older"]["InstalledVersion"], "1.0");
  EXPECT_EQ(byId["setup"]["Installed"], true);
  EXPECT_EQ(byId["setup"]["InstalledVersion"], "3.0");
  EXPECT_EQ(byId["setup"]["ProgramSource"], "清单路径");
  EXPECT_FALSE(byId["setup"].value("HasUpdate", false));
  EXPECT_EQ(byId["lost"]["Installed"], false);
  EXPECT_EQ(byId["lost"]["NeedLocate"], true);
  EXPECT_FALSE(byId["lost"].contains("InstalledVersion"));
  EXPECT_EQ(byId["fresh"]["Installed"], false) << "Installed is written when false too";
  EXPECT_FALSE(byId["fresh"].contains("NeedLocate"));
  // The view as it crosses the bridge: what the page and the command line read, defaults left out
  // (Installed excepted), catalog fields first, then the state.
  std::vector<std::string> keys;
  // The expected list is the order this iteration yields, so the check pins the bridge's field
  // order.
  for (auto it = byId["setup"].begin(); it != byId["setup"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ID", "Name", "Version", "Category", "Pkg", "Launch", "Installed",
                                            "InstalledVersion", "ProgramPath", "ProgramSource"}));
  EXPECT_EQ(byId["setup"]["Pkg"], (Json{{"Size", 1024}})) << "the package's address and digest stay in the client";
  EXPECT_EQ(byId["setup"]["Launch"], (Json{{"Kind", "installer"}, {"Entry", "setup.exe"},
                                           {"RunPath", "${TAMSEL_TEST_PF}/Prog/prog.exe"}}));
  EXPECT_FALSE(byId["fresh"].contains("Running")) << "a false flag is left out";
  EXPECT_FALSE(byId["fresh"].contains("InstalledVersion")) << "empty text is left out";
  EXPECT_FALSE(byId["fresh"].contains("PreviousSize")) << "a zero is left out";
  EXPECT_EQ(byId["older"]["Held"], true);
  EXPECT_EQ(byId["older"]["PreviousVersion"], "0.8");
  EXPECT_EQ(byId["older"]["PreviousSize"], 4096);

  // The page's form of the same list: the field names once, a row per tool with 0 for a field at
  // its default. Read back, every row is the record above, in the same order.
  auto answer = app_->call("GetToolTable", Json::array());
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  const Json table = *parseJson(*answer);
  ASSERT_EQ(table["rows"].size(), list.size());
  // Decoding: a non-zero cell is the value, and a 0 means the field is left out, except Installed,
  // which comes back as false. For example, fresh's Installed cell 0 decodes to false, matching
  // its record.
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& row = table["rows"][i];
    ASSERT_EQ(row.size(), table["fields"].size());
    Json decoded = Json::object();
    for (size_t f = 0; f < row.size(); ++f) {
      const std::string name = table["fields"][f];
      if (row[f] != 0) {
        decoded[name] = row[f];
      } else if (name == "Installed") {
        decoded[name] = false;  // a record always has it
      }
    }
    EXPECT_EQ(decoded, list[i]) << "row " << i;
  }
}

// b is installed at 1.0 while the catalog offers 2.0, which gives its HasUpdate below.
TEST_F(AppTest, GetToolViewsAnswersTheNamedToolsAndChangesNameTheirTool) {
  Json hidden = toolJson("hidden", "1.0", "http://h/x.zip", "ab", "x.exe");
  hidden["visible"] = false;
  start({toolJson("a", "1.0", "http://h/a.zip", "ab", "a.exe"), hidden, toolJson("b", "2.0", "http://h/b.zip", "ab", "b.exe")});
  store::Installed row{"b", "1.0", (dir_ / "tools" / "b").string(), ""};
  ASSERT_TRUE(app_->services().store()->Upsert(row).ok());
  // Each named tool once, in the order asked; one not listed (unknown, hidden) is left out.
  auto views = app_->call("GetToolViews", Json::array({Json::array({"b", "nosuch", "hidden", "a", "b"})}));
  ASSERT_TRUE(views.ok()) << views.error().message;
  Json list = *parseJson(*views);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["ID"], "b");
  EXPECT_EQ(list[0]["HasUpdate"], true);
  EXPECT_EQ(list[1]["ID"], "a");
  // The same record as in the whole list.
  const Json whole = *parseJson(app_->tools().GetTools());
  for (const Json& t : whole) {
    if (t["ID"] == "b") EXPECT_EQ(t, list[0]);
  }
  EXPECT_EQ(*app_->call("GetToolViews", Json::array({Json::array()})), "[]");
  // Refused in turn: no argument, a string where the id list should be, and a list with a non-text
  // id.
  for (const Json& bad : {Json::array(), Json::array({"a"}), Json::array({Json::array({"a", 1})})}) {
    auto refused = app_->call("GetToolViews", bad);
    EXPECT_FALSE(refused.ok()) << bad.dump();
  }
  // A change to one tool names it; a change that may touch every tool names none.
  ASSERT_TRUE(app_->call("KillTool", Json::array({"a"})).ok());
  auto changed = shell_->eventsNamed("tool:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, Json::array({"a"}));
  shell_->tray->callbacks.OnShow();
  EXPECT_EQ(shell_->eventsNamed("tool:changed").back().payload, nullptr);
}

// Helpers that install real runnable packages. installScript builds a zip whose start file is a
// shell script with mode 0755, so it can run. startAndInstall installs every collected tool, waits
// for the tasks and clears the recorded events, so tests see only their own.
class LaunchTest : public AppFixture {
 protected:
  // Installs `id` from a zip whose start file is a shell script that runs for `seconds`.
  void installScript(const std::string& id, Json launchExtra = Json::object(), int seconds = 30) {
    auto [url, sha] = servePackage(id + ".zip", {fileEntry("bin/run.exe", "#!/bin/sh\nexec sleep " +
                                                                              std::to_string(seconds) + "\n", 0755)});
    tools_.push_back(toolJson(id, "1.0", url, sha, "bin/run.exe", std::move(launchExtra)));
  }
  void startAndInstall() {
    start(tools_);
    for (auto& t : tools_) ASSERT_TRUE(app_->installs().InstallTool(t["id"]).ok());
    app_->waitForTasks();
    shell_->clear();
  }
  // Dereferences the store row, so the tool must be installed.
  int64_t useCount(const std::string& id) { return app_->services().store()->Get(id)->UseCount; }
  std::vector<Json> tools_;
};

TEST_F(LaunchTest, LaunchCountsUsesAndSingleInstanceStartsNothing) {
  installScript("single", Json{{"singleInstance", true}});
  installScript("multi");
  startAndInstall();

  ASSERT_TRUE(app_->tools().LaunchTool("single").ok());
  EXPECT_TRUE(app_->services().launcher()->IsRunning("single"));
  ASSERT_TRUE(app_->tools().LaunchTool("single").ok());
  EXPECT_EQ(useCount("single"), 1) << "a running single-instance tool is not counted again";

  ASSERT_TRUE(app_->tools().LaunchTool("multi").ok());
  auto second = app_->tools().LaunchTool("multi");
  // A second multi launch may fail; the count follows whichever happened.
  EXPECT_EQ(useCount("multi"), second.ok() ? 2 : 1);
  // Two entries are expected whether or not the second multi launch succeeded.
  EXPECT_EQ(app_->tools().GetRunning().size(), 2u);

  auto uninstall = app_->tools().UninstallTool("single");
  ASSERT_FALSE(uninstall.ok());
  EXPECT_EQ(uninstall.error().message, "工具正在运行，请先结束进程");
  EXPECT_TRUE(app_->services().store()->Get("single").ok());

  ASSERT_TRUE(app_->tools().KillTool("single").ok());
  EXPECT_FALSE(app_->services().launcher()->IsRunning("single"));
  // Uninstall refuses a running tool, so the test waits for the exit event before trying again.
  ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](auto& e) { return e.name == "tool:exited" && e.payload == "single"; });
  }));
  ASSERT_TRUE(app_->tools().UninstallTool("single").ok());
  // The install folder is named <id>-<version>.
  EXPECT_FALSE(fs::exists(dir_ / "tools" / "single-1.0"));
  EXPECT_FALSE(app_->services().store()->Get("single").ok());
  ASSERT_TRUE(app_->tools().KillTool("multi").ok());
}

TEST_F(LaunchTest, LaunchFallsBackToCatalogEntryAndReportsMissingFiles) {
  // With 0 seconds the script ends at once, so no process is left running between the launches
  // below.
  installScript("tool", Json::object(), 0);
  startAndInstall();
  auto row = app_->services().store()->Get("tool");
  ASSERT_TRUE(row.ok());
  // The recorded start file was moved away; the catalog's entry in the install folder still exists.
  store::Installed moved = *row;
  moved.EntryPath = (dir_ / "gone.exe").string();
  ASSERT_TRUE(app_->services().store()->Upsert(moved).ok());
  ASSERT_TRUE(app_->tools().LaunchTool("tool").ok());
  // The launch used the catalog entry in the install folder without rewriting the stored path.
  EXPECT_EQ(app_->services().store()->Get("tool")->EntryPath, moved.EntryPath) << "the fallback is not stored";

  // With the folder gone, neither the stored path nor the catalog entry exists, which gives the
  // missing-file error.
  fs::remove_all(dir_ / "tools" / "tool-1.0");
  auto missing = app_->tools().LaunchTool("tool");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "启动文件缺失，请重新安装");
  ASSERT_TRUE(app_->services().store()->Delete("tool").ok());
  auto notInstalled = app_->tools().LaunchTool("tool");
  ASSERT_FALSE(notInstalled.ok());
  EXPECT_EQ(notInstalled.error().message, "尚未安装，请先获取");
  auto unknown = app_->tools().LaunchTool("ghost");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "工具不存在：ghost");
}

// Uninstalling a tool whose folder lies outside tools deletes its row but leaves the files.
// Uninstalling an unknown id also succeeds, and each of the two calls emits tool:changed.
TEST_F(LaunchTest, UninstallKeepsFoldersOutsideTools) {
  start({toolJson("loc", "1.0", "http://h/x.zip", "ab", "x.exe")});
  dir_.write("programs/loc/loc.exe", "x");
  store::Installed row{"loc", "1.0", (dir_ / "programs" / "loc").string(), (dir_ / "programs/loc/loc.exe").string()};
  ASSERT_TRUE(app_->services().store()->Upsert(row).ok());
  ASSERT_TRUE(app_->tools().UninstallTool("loc").ok());
  EXPECT_TRUE(fs::exists(dir_ / "programs/loc/loc.exe"));
  EXPECT_FALSE(app_->services().store()->Get("loc").ok());
  ASSERT_TRUE(app_->tools().UninstallTool("never-installed").ok());
  EXPECT_EQ(shell_->eventsNamed("tool:changed").size(), 2u);
}

// A script named by TAMSEL_FILE_MANAGER appends each folder it is given to opened.txt. An empty or
// unknown id opens the tools root, t opens its install folder, and inst opens its openDirPath.
TEST_F(LaunchTest, OpenToolDirFallbacks) {
  // A stand-in file manager that records the folder it was asked to open.
  auto opener = dir_.write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir_ / "opened.txt").string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  ScopedEnv fm("TAMSEL_FILE_MANAGER", opener.c_str());
  start({toolJson("t", "1.0", "http://h/x.zip", "ab", "x.exe"),
         toolJson("inst", "1.0", "http://h/x.zip", "ab", "s.exe",
                  Json{{"kind", "installer"}, {"openDirPath", (dir_ / "custom").string()}})});
  store::Installed row{"t", "1.0", (dir_ / "tools" / "t-1.0").string(), ""};
  ASSERT_TRUE(app_->services().store()->Upsert(row).ok());

  ASSERT_TRUE(app_->tools().OpenToolDir("").ok());
  ASSERT_TRUE(app_->tools().OpenToolDir("unknown").ok());
  ASSERT_TRUE(app_->tools().OpenToolDir("t").ok());
  ASSERT_TRUE(app_->tools().OpenToolDir("inst").ok());
  // The openers run side by side, so their lines may arrive in any order.
  std::multiset<std::string> want = {(dir_ / "tools").string(), (dir_ / "tools").string(),
                                     (dir_ / "tools" / "t-1.0").string(), (dir_ / "custom").string()};
  std::multiset<std::string> opened;
  // Re-reads the file for up to 10 s until the four expected lines are there.
  for (int i = 0; i < 1000 && opened.size() < want.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream lines(dir_.read("opened.txt"));
    opened.clear();
    for (std::string line; std::getline(lines, line);) opened.insert(line);
  }
  EXPECT_EQ(opened, want);
  EXPECT_TRUE(fs::is_directory(dir_ / "tools" / "t-1.0")) << "a deleted folder is created again";
  EXPECT_TRUE(fs::is_directory(dir_ / "custom"));
}

}  // namespace
}  // namespace tamsel::test
