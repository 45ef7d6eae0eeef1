// Settings editing and the data-directory move, through the App as the page calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "app/settings.h"
#include "app_fixture.h"
#include "core/catalog/catalog.h"
#include "core/downloader/downloader.h"
#include "core/store/store.h"
#include "platform/autostart.h"
#include "platform/paths.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;

// Each case applies one JSON map to a fresh record through screenSettings and compares the whole
// serialised result with the record the case's own edit produces, so any field the rule should not
// touch also shows up as a difference.
TEST(ScreenSettings, EachKeyHasItsOwnRule) {
  // One row of the table: a label for the trace, the JSON text handed in, an edit that turns the
  // starting record into the expected one, and whether the change must be reported as switching
  // automatic updates back on.
  struct Case {
    const char* name;
    const char* values;
    std::function<void(config::Config&)> expect;  // the change from the starting record
    // Defaults to false; only the two cases that turn disableAutoUpdate from on to off set it.
    bool reenabled = false;
  };
  // What the table expects: concurrency needs a number above zero and drops its fraction (3.9
  // gives 3); limitKBps also takes 0 and negatives, truncated towards zero (-2.7 gives -2);
  // numbers given as text or null leave the field alone; a flag given a non-boolean becomes false
  // and a text field given a non-string becomes empty; edgeHideDelayMs below 200 is ignored.
  const Case cases[] = {
      {"concurrency 0 ignored", R"({"concurrency":0})", [](auto&) {}},
      {"concurrency -2 ignored", R"({"concurrency":-2})", [](auto&) {}},
      {"concurrency 3.9 truncated", R"({"concurrency":3.9})", [](auto& c) { c.Concurrency = 3; }},
      {"concurrency as text ignored", R"({"concurrency":"4"})", [](auto&) {}},
      {"limit -1 kept", R"({"limitKBps":-1})", [](auto& c) { c.LimitKBps = -1; }},
      {"limit 0 kept", R"({"limitKBps":0})", [](auto& c) { c.LimitKBps = 0; }},
      {"limit -2.7 truncated towards zero", R"({"limitKBps":-2.7})", [](auto& c) { c.LimitKBps = -2; }},
      {"limit null ignored", R"({"limitKBps":null})", [](auto&) {}},
      {"retry as text ignored", R"({"retry":"5"})", [](auto&) {}},
      {"retry 7", R"({"retry":7})", [](auto& c) { c.Retry = 7; }},
      {"keepArchive as text sets false", R"({"keepArchive":"yes"})", [](auto& c) { c.KeepArchive = false; }},
      {"keepPrevious false", R"({"keepPrevious":false})", [](auto& c) { c.KeepPrevious = false; }},
      {"syncOnStart as number sets false", R"({"syncOnStart":1})", [](auto& c) { c.SyncOnStart = false; }},
      {"theme light", R"({"theme":"light"})", [](auto& c) { c.Theme = "light"; }},
      {"theme empty stays empty", R"({"theme":""})", [](auto& c) { c.Theme = ""; }},
      {"density as number sets empty", R"({"density":3})", [](auto& c) { c.Density = ""; }},
      {"language as bool sets empty", R"({"language":true})", [](auto& c) { c.Language = ""; }},
      {"autoSyncSec 5 taken (the loop floors it)", R"({"autoSyncSec":5})", [](auto& c) { c.AutoSyncSec = 5; }},
      {"autoSyncSec 0 ignored", R"({"autoSyncSec":0})", [](auto&) {}},
      {"edgeHideDelayMs 150 ignored", R"({"edgeHideDelayMs":150})", [](auto&) {}},
      {"edgeHideDelayMs 199.9 ignored", R"({"edgeHideDelayMs":199.9})", [](auto&) {}},
      {"edgeHideDelayMs 200 taken", R"({"edgeHideDelayMs":200})", [](auto& c) { c.EdgeHideDelayMs = 200; }},
      {"edgeHideDelayMs 250.8 truncated", R"({"edgeHideDelayMs":250.8})", [](auto& c) { c.EdgeHideDelayMs = 250; }},
      {"catalogUrl, dataDir, appSkipVersion ignored",
       R"({"catalogUrl":"https://elsewhere.test/c.json","dataDir":"/x","appSkipVersion":"9.9.9","CatalogPath":"/y"})",
       [](auto&) {}},
      {"keys are matched exactly", R"({"Concurrency":5,"THEME":"light"})", [](auto&) {}},
      {"a number too large for any integer is no number", R"({"limitKBps":1e300})", [](auto&) {}},
      {"flags", R"({"animations":false,"autoStart":true,"minimizeTray":false,"closeToTray":true,
                   "disableAutoSync":true,"disableAppUpdate":true,"compactUi":true,"edgeHide":true})",
       [](auto& c) {
         // Each of the eight flags is set to the value the map gives it; together they check that
         // every flag key is read.
         c.Animations = false;
         c.AutoStart = true;
         c.MinimizeTray = false;
         c.CloseToTray = true;
         c.DisableAutoSync = true;
         c.DisableAppUpdate = true;
         c.CompactUI = true;
         c.EdgeHide = true;
       }},
      {"disableAutoUpdate on to off is due an update pass", R"({"disableAutoUpdate":false})",
       [](auto& c) { c.DisableAutoUpdate = false; }, true},
      {"disableAutoUpdate as text also turns it off", R"({"disableAutoUpdate":"no"})",
       [](auto& c) { c.DisableAutoUpdate = false; }, true},
      {"disableAutoUpdate staying on", R"({"disableAutoUpdate":true})", [](auto&) {}},
      {"an empty map changes nothing", R"({})", [](auto&) {}},
  };
  // The start record has DisableAutoUpdate and KeepArchive switched on, so the cases that turn
  // them off (keepArchive "yes", disableAutoUpdate false) show up as changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config start = config::New("/base");
    start.DisableAutoUpdate = true;
    start.KeepArchive = true;
    config::Config want = start;
    c.expect(want);

    // screenSettings edits got in place; what it returns only reports side effects such as the
    // automatic-update switch.
    config::Config got = start;
    const app::SettingsChange change = app::screenSettings(got, *parseJson(c.values));
    EXPECT_EQ(dumpJson(got.toJson()), dumpJson(want.toJson()));
    // Checked by itself as well, because the ignored-keys case also sends a "CatalogPath" key that
    // must not reach this field.
    EXPECT_EQ(got.CatalogPath, want.CatalogPath);
    // The flag is true only when the record had automatic updates off and the map turns them on
    // again; sending true, or nothing, leaves it false.
    EXPECT_EQ(change.autoUpdateReenabled, c.reenabled);
  }

  // Off staying off is not a switch back on.
  config::Config off = config::New("/base");
  // The same map as the reenabled case reports false here, because the fresh record already has
  // automatic updates on; the report depends on the value before the save.
  EXPECT_FALSE(app::screenSettings(off, *parseJson(R"({"disableAutoUpdate":false})")).autoUpdateReenabled);
}

// Fixture for calls made the way the page makes them: by name, with a JSON argument array.
class SettingsTest : public AppFixture {
 protected:
  // Sends the call and parses the text the App answers with, so a test can compare JSON values; an
  // error from the call is passed through unchanged.
  Result<Json> call(std::string_view op, Json args = Json::array()) {
    auto r = app_->call(op, args);
    if (!r) return r.error();
    return *parseJson(*r);
  }
  // The settings file as it lies in the data directory, read as text.
  std::string configFile() const { return dir_.read("config.json"); }
};

TEST_F(SettingsTest, AnEmptySaveKeepsTheDownloaderEmitsAndSaves) {
  start({});
  // The download manager before the save, kept to check that the save reuses it rather than
  // building a new one.
  auto before = app_->services().downloads();
  // Something only this save can have written: the file as the record stands after it.
  fs::remove(dir_ / "config.json");
  shell_->clear();

  // The arguments are an array whose single element is the map of values; an empty map is a valid
  // save.
  auto r = call("SaveConfig", Json::array({Json::object()}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // A successful save answers with JSON null.
  EXPECT_EQ(*r, nullptr);

  // One manager for the whole run: cancel and quit reach every transfer whatever was saved.
  auto after = app_->services().downloads();
  // Compared by pointer: the same object, so transfers that already hold it stay reachable.
  ASSERT_EQ(after, before);
  EXPECT_EQ(after->cacheDir(), app_->services().layout().CacheDir);
  // Emit() hands back the callback the manager reports through; calling it once must produce
  // exactly one tool:progress event at the shell, showing the save did not cut that link.
  after->Emit()(downloader::Progress{"x", "done"});
  EXPECT_EQ(shell_->eventsNamed("tool:progress").size(), 1u);

  auto ui = shell_->eventsNamed("ui:changed");
  ASSERT_EQ(ui.size(), 1u);
  // The single ui:changed event carries the settings snapshot as JSON, the same form the record
  // serialises to.
  EXPECT_EQ(ui[0].payload, app_->services().settings().Snapshot().toJson());
  // The file must match the record's JSON byte for byte, which also proves it was rewritten after
  // the removal above.
  EXPECT_EQ(configFile(), dumpJson(app_->services().settings().toJson()));
}

TEST_F(SettingsTest, SavedValuesReachTheFileTheDownloaderAndTheTray) {
  start({});
  // Traced through the rules: 3.9 becomes 3, -1 is kept, "5" and "yes" are not a number and a
  // boolean, the catalog URL is not taken from the page, and 150 is below the 200 floor.
  Json values = *parseJson(R"({"concurrency":3.9,"limitKBps":-1,"retry":"5","keepArchive":"yes",
      "catalogUrl":"https://elsewhere.test/x.json","minimizeTray":false,"edgeHideDelayMs":150,"theme":"light"})");
  const std::string urlBefore = app_->services().settings().CatalogURL;
  ASSERT_TRUE(call("SaveConfig", Json::array({values})).ok());

  const Json file = *parseJson(configFile());
  EXPECT_EQ(file["concurrency"], 3);
  EXPECT_EQ(file["limitKBps"], -1);
  // Still 3: retry given as text is ignored, so the file keeps the value the record already held.
  EXPECT_EQ(file["retry"], 3);
  EXPECT_EQ(file["keepArchive"], false);
  EXPECT_EQ(file["catalogUrl"], urlBefore);
  // Still 600 for the same reason: 150 was refused, and the record's earlier value stays.
  EXPECT_EQ(file["edgeHideDelayMs"], 600);
  EXPECT_EQ(file["theme"], "light");
  EXPECT_EQ(file["minimizeTray"], false);

  // The running download manager takes the new concurrency, limit and retry in place.
  auto dl = app_->services().downloads();
  EXPECT_EQ(dl->concurrency(), 3);
  EXPECT_EQ(dl->limitKBps(), -1);
  EXPECT_EQ(dl->retry(), 3);
  // The tray reads the flag at its next minimise, without a restart.
  EXPECT_FALSE(shell_->tray->callbacks.ShouldHideToTray());

  auto got = call("GetConfig");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["theme"], "light");
  // GetConfig puts dataDir first among the keys it returns.
  EXPECT_EQ(got->begin().key(), "dataDir");
}

// Every malformed argument list fails with a message that begins with the operation's name: no
// arguments, a first argument that is not a map, and one argument too many.
TEST_F(SettingsTest, WrongArgumentsAreRejected) {
  start({});
  for (Json args : {Json::array(), Json::array({"text"}), Json::array({Json::object(), 1})}) {
    SCOPED_TRACE(args.dump());
    auto r = app_->call("SaveConfig", args);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 only looks for a match at the start, so this is a prefix test.
    EXPECT_EQ(r.error().message.rfind("参数错误：SaveConfig", 0), 0u) << r.error().message;
  }
}

TEST_F(SettingsTest, AFailedWriteIsReportedAndChangesNothing) {
  // Automatic updates start off, so the save below would also switch them on again; that must not
  // happen either.
  settings_ = Json{{"disableAutoUpdate", true}};
  start({});
  // A folder where the file must go: the write cannot succeed, whoever runs the test.
  fs::remove(dir_ / "config.json");
  // A folder with a child where config.json belongs, so writing the file fails.
  fs::create_directories(dir_ / "config.json/blocked");
  shell_->clear();
  // A copy of the settings before the save, for the comparison after it fails.
  const auto before = app_->services().settings();

  auto r = app_->call("SaveConfig", Json::array({Json{{"compactUi", true}, {"theme", "light"}, {"concurrency", 5},
                                                      {"minimizeTray", false}, {"disableAutoUpdate", false}}}));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("config.json"), std::string::npos) << r.error().message;
  // What the page shows after a failed save is what is stored: nothing was taken or announced.
  EXPECT_EQ(dumpJson(app_->services().settings().toJson()), dumpJson(before.toJson()));
  EXPECT_TRUE(shell_->eventsNamed("ui:changed").empty());
  // 2 is the concurrency before the save; the refused save asked for 5.
  EXPECT_EQ(app_->services().downloads()->concurrency(), 2);
  // The save asked for minimizeTray false; the tray still reads the old value, true.
  EXPECT_TRUE(shell_->tray->callbacks.ShouldHideToTray());
  EXPECT_EQ(shell_->windowSize().width, 1360);  // compact mode was not applied
}

// Switching compact mode on resizes the window to 520×800, switching it off restores 1360×860, and
// each switch writes its own log line.
TEST_F(SettingsTest, CompactModeFollowsTheSave) {
  start({});
  ASSERT_TRUE(call("SaveConfig", Json::array({Json{{"compactUi", true}}})).ok());
  EXPECT_EQ(shell_->windowSize().width, 520);
  EXPECT_EQ(shell_->windowSize().height, 800);
  ASSERT_TRUE(call("SaveConfig", Json::array({Json{{"compactUi", false}}})).ok());
  EXPECT_EQ(shell_->windowSize().width, 1360);
  EXPECT_EQ(shell_->windowSize().height, 860);
  EXPECT_NE(logText().find("已切到简洁界面：窗口收窄为 520×800"), std::string::npos);
  EXPECT_NE(logText().find("已退出简洁界面：窗口还原为 1360×860"), std::string::npos);
}

// With autoStart on, a desktop entry appears under the config home's autostart folder naming this
// program; with it off the entry is removed.
TEST_F(SettingsTest, TheAutoStartSwitchRegistersAndRemovesTheStartAtLogin) {
  start({});
  const fs::path entry = platform::autoStartLocation();
  // The fixture's config home decides where the entry goes, so the test never touches the real
  // one.
  ASSERT_EQ(entry, configHome_.path() / "autostart" / "tamsel.desktop");
  EXPECT_FALSE(fs::exists(entry));

  ASSERT_TRUE(call("SaveConfig", Json::array({Json{{"autoStart", true}}})).ok());
  const std::string text = configHome_.read("autostart/tamsel.desktop");
  // The newlines on both sides make this match a whole Exec line with the quoted program path, not
  // a fragment.
  EXPECT_NE(text.find("\nExec=\"" + platform::executablePath() + "\"\n"), std::string::npos) << text;

  ASSERT_TRUE(call("SaveConfig", Json::array({Json{{"autoStart", false}}})).ok());
  EXPECT_FALSE(fs::exists(entry));
}

// A failure to register the start at login still saves the setting, announces it as usual, and
// adds one error notice and a log line instead of failing the call.
TEST_F(SettingsTest, AFailedRegistrationIsANoticeNotAFailedSave) {
  start({});
  // A file where the autostart folder must go.
  configHome_.write("autostart", "not a folder");
  shell_->clear();
  auto r = app_->call("SaveConfig", Json::array({Json{{"autoStart", true}}}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Saved as chosen (the next start tries again) and announced as stored.
  EXPECT_TRUE(app_->services().settings().AutoStart);
  EXPECT_EQ(parseJson(configFile())->at("autoStart"), true);
  ASSERT_EQ(shell_->eventsNamed("ui:changed").size(), 1u);
  EXPECT_EQ(shell_->eventsNamed("ui:changed")[0].payload["autoStart"], true);
  auto notices = shell_->eventsNamed("ui:notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload["level"], "error");
  EXPECT_EQ(notices[0].payload["message"].get<std::string>().rfind("开机自动启动设置失败：", 0), 0u)
      << notices[0].payload.dump();
  EXPECT_NE(logText().find("开机自动启动：登记失败："), std::string::npos);
}

// Between a self-update's swap and the restart the system names the running program by its ".old"
// name (Linux follows the rename). A save then must not register that file, which the next update
// replaces or the clean-up removes.
TEST(AutoStartAfterSwap, TheStartAtLoginKeepsNamingTheProgramAsStarted) {
  // A throwaway root holding the probe's program copy, its data folder and its config home.
  TempDir root;
  // The probe is a separate program built next to this test's executable.
  const fs::path probe = fs::path(platform::executablePath()).parent_path() / "app_swap_probe";
  const fs::path exe = root / "bin" / "tamsel";
  fs::create_directories(exe.parent_path());
  // A second name of the probe is enough (the probe renames only that name); a copy otherwise.
  std::error_code linkError;
  // A hard link needs the same file system; when it fails, a full copy serves just as well.
  fs::create_hard_link(probe, exe, linkError);
  if (linkError) fs::copy_file(probe, exe);
  // The probe's settings: autoStart on, with start-up sync, automatic sync and app updates off.
  root.write("data/config.json", dumpJson(Json{{"autoStart", true}, {"syncOnStart", false}, {"disableAutoSync", true},
                                               {"disableAppUpdate", true}, {"catalogUrl", "http://127.0.0.1:9/c.json"}}));
  // Both variables point the probe at folders inside root, so its settings and its autostart entry
  // land there.
  ScopedEnv data("VEXLO_DATA_DIR", (root / "data").c_str());
  ScopedEnv home("XDG_CONFIG_HOME", (root / "config").c_str());

  // Runs the probe through the shell and captures all its output in probe.out, which the failure
  // message shows.
  const std::string command = "'" + exe.string() + "' >'" + (root / "probe.out").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << root.read("probe.out");
  // Proof that the program file was renamed under the running probe before it saved.
  ASSERT_TRUE(fs::exists(exe.string() + ".old")) << "the probe renamed its own file";
  const std::string entry = root.read("config/autostart/tamsel.desktop");
  // The entry still names the path the probe was started from, not the ".old" name the system now
  // reports.
  EXPECT_NE(entry.find("\nExec=\"" + exe.string() + "\"\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find(".old"), std::string::npos) << entry;
  // The probe's save set theme to light; seeing it in the file shows the save completed.
  EXPECT_EQ(parseJson(root.read("data/config.json"))->at("theme"), "light") << "the save went through";
}

// autoStart is on in the settings and the entry names another path, so start-up rewrites it to
// name this program.
TEST_F(SettingsTest, StartUpMendsAnEntryThatNamesAnotherProgram) {
  configHome_.write("autostart/tamsel.desktop", "[Desktop Entry]\nExec=\"/old/place/tamsel\"\n");
  dir_.write("config.json", R"({"autoStart": true})");
  start({});
  EXPECT_NE(configHome_.read("autostart/tamsel.desktop").find(platform::executablePath()), std::string::npos);
}

// No autoStart in the settings, so start-up removes the existing entry.
TEST_F(SettingsTest, StartUpRemovesAnEntryWhenTheSettingIsOff) {
  configHome_.write("autostart/tamsel.desktop", "[Desktop Entry]\nExec=\"/old/place/tamsel\"\n");
  start({});
  EXPECT_FALSE(fs::exists(configHome_ / "autostart/tamsel.desktop"));
}

// AppInfo answers with exactly nine keys in a fixed order; count is the number of catalog tools, 2
// here.
TEST_F(SettingsTest, AppInfoHasItsNineKeys) {
  start({toolJson("a", "1.0", "https://x.test/a.zip", "", "a.exe"),
         toolJson("b", "1.0", "https://x.test/b.zip", "", "b.exe", Json::object())});
  auto info = call("AppInfo");
  ASSERT_TRUE(info.ok());
  std::vector<std::string> keys;
  // Collects the keys in the order the answer holds them, so the order itself is checked.
  for (auto it = info->begin(); it != info->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "channel", "dataDir", "toolsDir", "cacheDir", "updatedAt",
                                            "count", "catalogUrl", "syncOnStart"}));
  const auto cfg = app_->services().settings();
  EXPECT_EQ((*info)["version"], "1.1.3");
  EXPECT_EQ((*info)["channel"], "stable");
  EXPECT_EQ((*info)["dataDir"], cfg.DataDir);
  EXPECT_EQ((*info)["toolsDir"], (dir_ / "tools").string());
  EXPECT_EQ((*info)["cacheDir"], (dir_ / "cache").string());
  EXPECT_EQ((*info)["updatedAt"], app_->services().catalog()->UpdatedAt().text());
  EXPECT_EQ((*info)["count"], 2);
  EXPECT_EQ((*info)["catalogUrl"], cfg.CatalogURL);
  EXPECT_EQ((*info)["syncOnStart"], cfg.SyncOnStart);
}

TEST_F(SettingsTest, PickDataDirAnswersWithTheChosenFolderOrNotChosen) {
  start({});
  // Three queued answers: a folder, an empty choice, and a failing dialog.
  shell_->dialogAnswers = {std::string("/chosen/folder"), std::string(""), Error{"dialog broke"}};
  auto chosen = call("PickDataDir");
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(*chosen, "/chosen/folder");
  // The empty choice and the dialog error are both reported as "未选择".
  for (int i = 0; i < 2; ++i) {
    auto r = app_->call("PickDataDir", Json::array());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "未选择");
  }
}

// The data directory here is the base directory, the default layout. The client is started with
// VEXLO_DATA_DIR naming it, and the variable is then taken away: as for a client started without
// it, whose settings file lies in that folder.
class DataDirTest : public SettingsTest {
 protected:
  // Starts the App, then removes VEXLO_DATA_DIR for the rest of the test, which is what lets
  // SetDataDir accept a move.
  void startMovable(const std::vector<Json>& tools) {
    start(tools);
    noVariable_.emplace("VEXLO_DATA_DIR", nullptr);
  }
  // A separate temporary folder used as the destination of moves.
  TempDir target_;
  // Optional so a test can end the removal early and start it again, as the multi-round test below
  // does.
  std::optional<ScopedEnv> noVariable_;
};

TEST_F(DataDirTest, AMoveCarriesTheDataAndReopensEverythingThere) {
  startMovable({toolJson("a", "1.0", "https://x.test/a.zip", "", "a.exe")});
  dir_.write("tools/a-1.0/a.exe", "exe");
  const fs::path dest = target_ / "moved";
  auto oldStore = app_->services().store();
  auto oldCatalog = app_->services().catalog();
  shell_->clear();

  // The trailing slash is dropped: the stored DataDir equals dest without it.
  ASSERT_TRUE(call("SetDataDir", Json::array({dest.string() + "/"})).ok());

  const auto cfg = app_->services().settings();
  EXPECT_EQ(cfg.DataDir, dest.string());
  EXPECT_EQ(cfg.CatalogPath, (dest / "catalog.json").string());
  // Same file system: renamed away from the old place.
  EXPECT_EQ(target_.read("moved/tools/a-1.0/a.exe"), "exe");
  // Gone from the old place because the entries were renamed, not copied.
  EXPECT_FALSE(fs::exists(dir_ / "tools/a-1.0"));
  // config.json went along, and a fresh one naming the new place was written in the base directory.
  EXPECT_TRUE(fs::exists(dest / "config.json"));
  EXPECT_EQ(parseJson(dir_.read("config.json"))->at("dataDir"), dest.string());

  EXPECT_EQ(app_->services().layout().ToolsDir, dest / "tools");
  EXPECT_EQ(app_->services().downloads()->cacheDir(), dest / "cache");
  // The store and the catalog are new objects opened at the new place.
  EXPECT_NE(app_->services().store(), oldStore);
  EXPECT_NE(app_->services().catalog(), oldCatalog);
  EXPECT_EQ(app_->services().catalog()->path(), dest / "catalog.json");
  EXPECT_EQ(app_->services().catalog()->toolCount(), 1u);
  // Work that still holds the old catalog keeps a usable object.
  EXPECT_EQ(oldCatalog->toolCount(), 1u);
  EXPECT_TRUE(app_->services().store()->All().ok());
  // The old store was closed by the move, so reading from it fails.
  EXPECT_FALSE(oldStore->All().ok());  // closed

  // Exactly these two events, in this order, and nothing else.
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"tool:changed", "ui:changed"}));
  EXPECT_EQ(shell_->eventsNamed("ui:changed")[0].payload["dataDir"], dest.string());
  // The log keeps writing to the file start-up opened, which moved along by renaming.
  EXPECT_NE(target_.read("moved/logs/app.log").find("数据目录已切换到：" + dest.string()), std::string::npos);
}

// A destination that already holds its own catalog keeps it: the App loads its two tools instead
// of carrying ours over.
TEST_F(DataDirTest, ADestinationWithItsOwnCatalogKeepsAndLoadsIt) {
  startMovable({toolJson("a", "1.0", "https://x.test/a.zip", "", "a.exe")});
  Json theirs = Json::object();
  theirs["Version"] = 1;
  theirs["Tools"] = Json::array({toolJson("x", "1", "https://x.test/x.zip", "", "x.exe"),
                                 toolJson("y", "1", "https://x.test/y.zip", "", "y.exe")});
  target_.write("catalog.json", dumpJson(theirs));

  ASSERT_TRUE(call("SetDataDir", Json::array({target_.path().string()})).ok());
  EXPECT_EQ(app_->services().catalog()->toolCount(), 2u);
  EXPECT_TRUE(app_->services().catalog()->Get("x").has_value());
  // Our catalog file stays in the old folder and is not emptied.
  EXPECT_EQ(dir_.read("catalog.json").empty(), false);  // ours stayed behind, untouched
}

TEST_F(DataDirTest, RefusalsLeaveEverythingAsItWas) {
  startMovable({});
  const std::string data = dir_.path().string();
  struct Case {
    std::string path;
    std::string error;
  };
  // The expected refusals: an empty path, a relative path, a folder inside the current one, and
  // the current folder written with "/./".
  const Case cases[] = {
      {"", "目录为空"},
      {"tools/new", "需为绝对路径"},
      {data + "/tools", "新目录不能是当前数据目录的子目录"},
      {data + "/./", "与当前目录相同"},
  };
  const std::string fileBefore = configFile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = app_->call("SetDataDir", Json::array({c.path}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
  }
  // After all four refusals the data directory, the file and the events are exactly as before.
  EXPECT_EQ(app_->services().settings().DataDir, data);
  EXPECT_EQ(configFile(), fileBefore);
  EXPECT_TRUE(shell_->eventsNamed("ui:changed").empty());
}

// The sibling's path begins with the data directory's text but is not inside it, so it must not be
// refused as a subfolder.
TEST_F(DataDirTest, ASiblingWithTheSamePrefixIsAnotherFolder) {
  startMovable({});
  const fs::path sibling = dir_.path().string() + "2";
  ASSERT_TRUE(call("SetDataDir", Json::array({sibling.string()})).ok());
  EXPECT_EQ(app_->services().settings().DataDir, sibling.string());
  std::error_code ec;
  // The move created the sibling outside the temporary folders, so the test removes it itself.
  fs::remove_all(sibling, ec);
}

// The destination exists as a file, so the move fails; the old directory stays in the settings and
// the store is reopened there.
TEST_F(DataDirTest, AFailedMigrationNamesTheEntryAndKeepsTheSettings) {
  startMovable({});
  // The destination is a file, so it cannot be created as a folder.
  target_.write("file", "x");
  auto r = app_->call("SetDataDir", Json::array({(target_ / "file").string()}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_->services().settings().DataDir, dir_.path().string());
  EXPECT_TRUE(app_->services().store()->All().ok()) << "the store is open again where it was";
}

// A second file system for the copy fall-back: /dev/shm is a tmpfs on most Linux machines.
struct ShmDir {
  // Stays empty when the folder cannot be made; the test then skips the copy case.
  fs::path path;
  ShmDir() {
    char tmpl[] = "/dev/shm/tamsel-move-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in tmpl with a unique name and creates the folder.
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~ShmDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// True when both paths exist and report the same device; false also when either stat fails.
bool sameFileSystem(const fs::path& a, const fs::path& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev;
}

TEST_F(DataDirTest, InstalledToolsStartFromTheNewFolderAfterAMove) {
  // The tool writes down the folder it runs in, so the test sees which copy was started.
  auto [url, sha] = servePackage("t.zip", {fileEntry("bin/t.exe", "#!/bin/sh\npwd -P > ran-here\n", 0755)});
  startMovable({toolJson("t", "1.0", url, sha, "bin/t.exe")});
  ASSERT_TRUE(app_->installs().InstallTool("t").ok());
  app_->waitForTasks();
  ASSERT_TRUE(app_->services().store()->Get("t").ok());

  ShmDir other;
  struct Case {
    const char* what;
    fs::path dest;
    bool copied;
  };
  std::vector<Case> cases{{"renamed on the same file system", target_ / "moved", false}};
  // The copy case is added only when /dev/shm could be used and lies on another file system than
  // the destination.
  if (!other.path.empty() && !sameFileSystem(other.path, target_.path()))
    cases.push_back({"copied to another file system", other.path / "moved", true});
  // Where the data lies before each round; the second round moves on from the first round's
  // destination.
  fs::path from = dir_.path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(call("SetDataDir", Json::array({c.dest.string()})).ok());
    const fs::path folder = c.dest / "tools" / "t-1.0";
    auto row = app_->services().store()->Get("t");
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(row->InstallDir, folder.string());
    EXPECT_EQ(row->EntryPath, (folder / "bin" / "t.exe").string());
    // A rename leaves nothing behind; a copy leaves the old folder where it was.
    EXPECT_EQ(fs::exists(from / "tools" / "t-1.0"), c.copied) << "a copy leaves the old folder in place";

    shell_->clear();
    ASSERT_TRUE(app_->tools().LaunchTool("t").ok());
    ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& ev) {
      return std::any_of(ev.begin(), ev.end(), [](auto& e) { return e.name == "tool:exited"; });
    }));
    // canonical resolves symbolic links the way pwd -P does, so the two paths compare equal.
    EXPECT_EQ(readWholeFile(folder / "ran-here"), fs::canonical(folder).string() + "\n");
    EXPECT_FALSE(fs::exists(from / "tools" / "t-1.0" / "ran-here"));
    fs::remove(folder / "ran-here");
    from = c.dest;
  }
}

// start() instead of startMovable(), so the variable still names the folder and the move is
// refused before anything is touched.
TEST_F(DataDirTest, WhileTheVariableNamesTheFolderAMoveIsRefused) {
  start({});  // VEXLO_DATA_DIR stays set: the next start would come back here whatever is saved
  const std::string fileBefore = configFile();
  auto r = app_->call("SetDataDir", Json::array({(target_ / "moved").string()}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "数据目录由环境变量 VEXLO_DATA_DIR 指定，无法在此更改；请先修改或删除该变量");
  EXPECT_EQ(app_->services().settings().DataDir, dir_.path().string());
  EXPECT_EQ(configFile(), fileBefore);
  // The destination was not even created as a folder's contents.
  EXPECT_TRUE(fs::is_empty(target_.path()));
}

// A destination that already holds a state.db is refused, whether the file is a working store or
// not.
TEST_F(DataDirTest, ADestinationHoldingAStateDbIsRefusedAndNothingMoves) {
  startMovable({});
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"another client's store",
       [](const fs::path& db) {
         // A real store with one row, standing for the data of another client.
         auto other = store::Store::Open(db);
         ASSERT_TRUE(other.ok());
         store::Installed row;
         row.ToolID = "x";
         row.InstallDir = "/elsewhere/tools/x-1.0";
         ASSERT_TRUE((*other)->Upsert(row).ok());
       }},
      {"a file that is no store", [](const fs::path& db) { std::ofstream(db) << "not a database"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = target_ / c.what;
    fs::create_directories(dest);
    c.make(dest / "state.db");
    shell_->clear();
    auto r = app_->call("SetDataDir", Json::array({dest.string()}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "新目录中已有另一份数据（state.db），请选择空目录");
    // The destination still holds only the state.db made above.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1) << "nothing moved in";
    EXPECT_TRUE(fs::exists(dir_ / "state.db"));
    EXPECT_EQ(app_->services().settings().DataDir, dir_.path().string());
    EXPECT_TRUE(shell_->eventsNamed("ui:changed").empty());
  }
}

// A move that fails once the entries were carried over puts every one of them back: the settings
// still name the old folder, so that is where the data must be.
TEST_F(DataDirTest, AFailureAfterTheEntriesMovedPutsThemBack) {
  // One round: how to spoil the move, the prefix the refusal must start with, and whether the
  // store opens again at the old place.
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string error;  // the beginning of the refusal
    bool storeUsable;   // whether the store opens again at the old place
  };
  // The first case fails on the catalog left in the destination; the second overwrites state.db
  // with 4096 bytes that are no database, so the store cannot open after its move nor at the old
  // place afterwards.
  const Case cases[] = {
      {"the destination's own catalog cannot be read",
       [this] { target_.write("catalog.json", "{not json"); }, "清单解析失败: ", true},
      {"the store cannot be opened after its move",
       [this] { dir_.write("state.db", std::string(4096, 'x')); }, "新目录中的状态库无法打开：", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts its own App, because the end of the round shuts the previous one down.
    startMovable({});
    dir_.write("tools/a-1.0/a.exe", "exe");
    store::Installed row;
    row.ToolID = "a";
    row.Version = "1.0";
    row.InstallDir = (dir_ / "tools/a-1.0").string();
    row.EntryPath = (dir_ / "tools/a-1.0/a.exe").string();
    ASSERT_TRUE(app_->services().store()->Upsert(row).ok());
    // Spoiled after the row is written, so the row is part of what must come back.
    c.spoil();
    std::vector<std::string> before;
    // The names in the data folder before the move, sorted for the comparison after it.
    for (const auto& e : fs::directory_iterator(dir_.path())) before.push_back(e.path().filename().string());
    std::sort(before.begin(), before.end());
    const std::string fileBefore = configFile();
    shell_->clear();

    auto r = app_->call("SetDataDir", Json::array({target_.path().string()}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(dir_.path())) after.push_back(e.path().filename().string());
    std::sort(after.begin(), after.end());
    // Every entry that was carried over is back in the old folder.
    EXPECT_EQ(after, before);
    EXPECT_EQ(dir_.read("tools/a-1.0/a.exe"), "exe");
    EXPECT_EQ(configFile(), fileBefore);
    EXPECT_EQ(app_->services().settings().DataDir, dir_.path().string());
    EXPECT_EQ(app_->services().layout().ToolsDir, dir_ / "tools");
    EXPECT_TRUE(shell_->eventsNamed("ui:changed").empty());
    // Only a catalog.json the case itself planted may remain in the destination.
    for (const auto& e : fs::directory_iterator(target_.path()))
      EXPECT_EQ(e.path().filename(), "catalog.json") << "left in the destination";
    // Only the first case can read the row again; in the second the store file is no database.
    if (c.storeUsable) {
      auto back = app_->services().store()->Get("a");
      ASSERT_TRUE(back.ok()) << back.error().message;
      EXPECT_EQ(back->InstallDir, row.InstallDir);
    }
    // Clean-up for the next round: shut the App down, end the variable's removal, and empty both
    // folders.
    app_->Shutdown();
    app_.reset();
    noVariable_.reset();
    fs::remove_all(target_.path());
    fs::create_directories(target_.path());
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
  }
}

// A slow package keeps the install running: about 16 KiB in 64-byte chunks every 100 ms is roughly
// 256 × 0.1 s ≈ 25 s.
TEST_F(DataDirTest, AMoveIsRefusedWhileAnInstallRuns) {
  auto [url, sha] = servePackage("x.zip", {fileEntry("x.exe", noise(16 * 1024), 0755)});
  Route slow;
  slow.file = dir_ / "pkg-x.zip";
  slow.chunkSize = 64;
  slow.chunkDelay = std::chrono::milliseconds(100);
  server_.serve("/x.zip", slow);
  startMovable({toolJson("x", "1.0", url, sha, "x.exe")});
  ASSERT_TRUE(app_->installs().InstallTool("x").ok());
  while (server_.activeBodies() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // A body is on the way, so an install is running and the move must be refused.
  auto r = app_->call("SetDataDir", Json::array({(target_ / "moved").string()}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "有工具正在安装，请等待安装结束后再更改存储位置");
  EXPECT_FALSE(fs::exists(target_ / "moved"));
  // Once the install is cancelled and its task has ended, the same move goes through.
  EXPECT_TRUE(app_->installs().CancelInstall("x"));
  app_->waitForTasks();
  ASSERT_TRUE(call("SetDataDir", Json::array({(target_ / "moved").string()})).ok());
}

}  // namespace
}  // namespace tamsel::test
