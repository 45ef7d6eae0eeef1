// Installer programs: the program-path rules, the installer watch, background and start-up searches,
// the search on launch and the user's locate, pick, set and clear. Searches look only in a folder
// of the test and in a fake uninstall source; time is a fake clock the watch's sleeps move forward.
#include <unistd.h>

#include <thread>

#include "app_fixture.h"
#include "app/command_protocol.h"
#include "core/common/atomic_file.h"
#include "core/catalog/catalog.h"
#include "core/store/store.h"
#include "support/fake_uninstall.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::seconds;

// Time for the locator. A sleep moves the time on at once and notes when it happened and how many
// events the page had received by then, so each event can be given the (fake) time of its cycle.
class FakeClock {
 public:
  // Returns the locator's two callables: one reading now as the fixed start plus the fake elapsed
  // time, and one sleeping, which refuses at once if a stop was asked and otherwise moves time
  // forward and returns true.
  app::Locator::Clock clock() {
    return {[this] {
              std::lock_guard lock(mu_);
              return t0_ + elapsed_;
            },
            [this](std::stop_token stop, std::chrono::milliseconds d) {
              if (stop.stop_requested()) return false;
              std::function<void(seconds)> hook;
              seconds now{};
              {
                std::lock_guard lock(mu_);
                // Each sleep records the time before it and how many events the page had then;
                // shell is set only after start(), so sleeps before that record zero events.
                sleeps_.push_back({elapsed_, shell ? shell->events().size() : 0});
                // duration_cast truncates to whole seconds, so a sleep of 2500 ms adds 2 s.
                elapsed_ += std::chrono::duration_cast<seconds>(d);
                now = elapsed_;
                hook = onSleep;
              }
              // The hook is copied under the lock and run after it is released, because a hook may
              // call advance() or elapsed(), which take the same non-recursive mutex.
              if (hook) hook(now);
              return true;
            }};
  }

  void advance(seconds d) {
    std::lock_guard lock(mu_);
    elapsed_ += d;
  }
  seconds elapsed() const {
    std::lock_guard lock(mu_);
    return elapsed_;
  }
  // The time of the cycle that sent the page's event number `index`.
  seconds timeOfEvent(size_t index) const {
    // Finds the first sleep that began after the event was sent (its recorded count exceeds index)
    // and returns the time at that sleep; with sleeps (0 s, 0) and (2 s, 1), event 0 gets 2 s; an
    // event after the last sleep gets the current time.
    std::lock_guard lock(mu_);
    for (const auto& [at, count] : sleeps_)
      if (count > index) return at;
    return elapsed_;
  }

  FakeShell* shell = nullptr;
  // The watch tests put files in place at a chosen fake time from this hook.
  std::function<void(seconds)> onSleep;  // called after each sleep with the new time

 private:
  // Mutable so that the const readers elapsed() and timeOfEvent() can lock it.
  mutable std::mutex mu_;
  // Only the offset elapsed_ ever moves; the real start point is taken once, when the clock is
  // built.
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
  seconds elapsed_{0};
  std::vector<std::pair<seconds, size_t>> sleeps_;
};

// Builds a version 2.0 catalog tool of kind installer with setup.exe as its entry; launchExtra
// carries the fields that tell the locator what to look for, such as runName, runPath or
// matchName.
Json installer(const std::string& id, Json launchExtra = Json::object()) {
  launchExtra["kind"] = "installer";
  return toolJson(id, "2.0", "http://127.0.0.1:9/x.zip", "ab", "setup.exe", std::move(launchExtra));
}

class LocateTest : public AppFixture {
 protected:
  // beforeStartup_ runs before the app's start-up, so the start-up search already uses the fake
  // clock and looks only under root() and in the fake uninstall source.
  LocateTest() {
    beforeStartup_ = [this](app::App& app) {
      app.locator().setClock(clock_.clock());
      app.locator().setSearchPlaces({{root().string()}, source_});
    };
  }
  void startWith(const std::vector<Json>& tools) {
    start(tools);
    clock_.shell = shell_.get();
    // Letting the start-up search finish first gives each test a settled search count and event
    // list to measure from.
    app_->waitForTasks();  // the start-up search
  }
  fs::path root() const { return dir_ / "root"; }
  // A program below the search root; a shell script, so that it can really be started.
  std::string program(const std::string& rel) {
    // owner_all permissions make the script executable, so a found program can actually be
    // launched.
    auto p = dir_.write("root/" + rel, "#!/bin/sh\nexit 0\n");
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  std::optional<store::Installed> row(const std::string& id) {
    // A failed Get, including a missing row, is reported as no row.
    auto r = app_->services().store()->Get(id);
    if (!r) return std::nullopt;
    return *r;
  }
  void putRow(store::Installed r) { ASSERT_TRUE(app_->services().store()->Upsert(r).ok()); }
  std::map<std::string, Json> toolsById() {
    std::map<std::string, Json> out;
    // Keys the tools listing by the ID field, so views can be looked up by tool id.
    for (auto& t : tools()) out[t["ID"]] = t;
    return out;
  }
  // (seconds, phase, message) of the progress events for `id`.
  std::vector<std::tuple<long, std::string, std::string>> timedProgress(const std::string& id) {
    // Each entry pairs a progress event with the fake time of the cycle that sent it, found by the
    // event's index in the full event list.
    std::vector<std::tuple<long, std::string, std::string>> out;
    auto events = shell_->events();
    for (size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.name == "tool:progress" && e.payload["toolId"] == id)
        out.emplace_back(clock_.timeOfEvent(i).count(), e.payload["phase"], e.payload["message"]);
    }
    return out;
  }
  size_t changedEvents() const { return shell_->eventsNamed("tool:changed").size(); }

  FakeClock clock_;
  std::shared_ptr<FakeUninstallSource> source_ = std::make_shared<FakeUninstallSource>();
};

const char* const kNotice1 = "若已弹出 UAC 或安装向导，请按提示完成；取消安装则该工具保持未安装状态";
const char* const kNotice2 = "仍在等待安装完成…若你改了安装目录也没关系，客户端会自动找到它";
const char* const kTimeout = "等待安装超时；若已装好，请在工具详情里点「定位程序」指定位置";

TEST_F(LocateTest, InstallOfSetupFinishesInFirstCycleByConfiguredRunPath) {
  auto [url, sha] = servePackage("setup.zip", {fileEntry("setup.exe", "#!/bin/sh\nexit 0\n", 0755)});
  dir_.write("pf/Prog/prog.exe", "x");
  // ScopedEnv sets TAMSEL_TEST_PF for this test only, so the configured runPath expands to a file
  // that exists under dir_/pf.
  ScopedEnv pf("TAMSEL_TEST_PF", (dir_ / "pf").c_str());
  Json tool = toolJson("inst", "2.0", url, sha, "setup.exe",
                       Json{{"kind", "installer"}, {"runPath", "${TAMSEL_TEST_PF}/Prog/prog.exe"}});
  startWith({tool});
  ASSERT_TRUE(app_->installs().InstallTool("inst").ok());
  app_->waitForTasks();

  auto progress = timedProgress("inst");
  ASSERT_FALSE(progress.empty());
  // The installed report comes from the first watch cycle, at 2 s, because the configured path
  // already exists.
  EXPECT_EQ(progress.back(), std::make_tuple(2L, std::string("installed"), std::string("安装完成")));
  EXPECT_EQ(source_->labelCalls.load(), 0) << "the configured path needs no search";
  EXPECT_EQ(shell_->events().back().name, "tool:changed");
  auto view = toolsById()["inst"];
  EXPECT_EQ(view["ProgramSource"], "清单路径");
  EXPECT_EQ(view["ProgramPath"], (dir_ / "pf/Prog/prog.exe").string());
  EXPECT_EQ(row("inst")->Version, "2.0");
  EXPECT_NE(logText().find("安装包完成 inst"), std::string::npos);
}

TEST_F(LocateTest, WatchThatFindsNothingSendsNoticesAndTimesOut) {
  startWith({installer("w", Json{{"runName", "prog.exe"}})});
  // The stored record still has the old version 1.0 and the setup's folder; the watch is for
  // version 2.0.
  putRow({"w", "1.0", (dir_ / "tools/w-2.0").string(), (dir_ / "tools/w-2.0/setup.exe").string()});
  const int before = source_->labelCalls.load();
  app_->locator().watchInstaller("w", "2.0");
  app_->waitForTasks();

  using P = std::tuple<long, std::string, std::string>;
  // The first notice comes at 16 s, the second at 60 s, and the watch gives up at 1200 s with the
  // timeout message.
  EXPECT_EQ(timedProgress("w"), (std::vector<P>{{16, "installing", kNotice1},
                                                {60, "installing", kNotice2},
                                                {1200, "error", kTimeout}}));
  // Cycles every 2 s, a search at most every 20 s: at 2, 22, ..., 1182 s.
  EXPECT_EQ(source_->labelCalls.load() - before, 60);
  EXPECT_EQ(shell_->events().back().name, "tool:changed");
  EXPECT_NE(logText().find("等待安装超时 w"), std::string::npos);
  // A watch that timed out leaves the program path empty.
  EXPECT_EQ(row("w")->RunPath, "");
}

TEST_F(LocateTest, WatchFindsTheProgramAtItsNextSearch) {
  startWith({installer("w", Json{{"runName", "prog.exe"}, {"matchName", "Acme"}})});
  putRow({"w", "1.0", (dir_ / "tools/w-2.0").string(), (dir_ / "tools/w-2.0/setup.exe").string()});
  std::string where = (root() / "Acme/bin/prog.exe").string();
  // The setup puts the program in place half a minute in; the searches at 2 and 22 s miss it.
  clock_.onSleep = [&](seconds now) {
    // The hook sees every even second, since cycles are 2 s apart, so the program appears exactly
    // at 30 s.
    if (now == 30s) program("Acme/bin/prog.exe");
  };
  const int before = source_->labelCalls.load();
  app_->locator().watchInstaller("w", "2.0");
  app_->waitForTasks();

  using P = std::tuple<long, std::string, std::string>;
  // The third search, at 42 s, finds the program; hence three searches and the installed report at
  // 42 s.
  EXPECT_EQ(timedProgress("w"), (std::vector<P>{{16, "installing", kNotice1}, {42, "installed", "安装完成"}}));
  EXPECT_EQ(source_->labelCalls.load() - before, 3);
  auto r = row("w");
  EXPECT_EQ(r->RunPath, where);
  // The source label carries the name of the search place that found the program, here the root
  // folder.
  EXPECT_EQ(r->RunPathSource, "自动定位（root）");
  EXPECT_EQ(r->Version, "2.0") << "the watched version is recorded";
  EXPECT_EQ(r->InstallDir, (dir_ / "tools/w-2.0").string()) << "an install folder stays";
  EXPECT_NE(logText().find("安装包 w 自动定位到 " + where + "（来源 root）"), std::string::npos);
}

TEST_F(LocateTest, WatchWithoutLocateNameTellsTheUserAtOnce) {
  startWith({installer("bare")});
  app_->locator().watchInstaller("bare", "2.0");
  // ghost is absent from the catalog, so its watch sends no event at all.
  app_->locator().watchInstaller("ghost", "2.0");  // not in the catalog: ends silently
  app_->waitForTasks();
  EXPECT_EQ(phases("bare"), (std::vector<std::pair<std::string, std::string>>{
                                {"done", "安装程序已启动；暂未提供「安装后程序名」，装完后请点「定位程序」指定一下（只需一次）"}}));
  EXPECT_TRUE(phases("ghost").empty());
  // The fake time never moved, so no watch cycle slept.
  EXPECT_EQ(clock_.elapsed(), 0s) << "no watching";
  EXPECT_NE(logText().find("安装包 bare 未配置「安装后程序名/启动路径」，无法自动确认安装结果"), std::string::npos);
}

TEST_F(LocateTest, ListingToolsStartsOneBackgroundSearchPerToolPerFiveMinutes) {
  // a has a runName and b a runPath that does not exist, so both need a search; plain is not an
  // installer and is never searched.
  startWith({installer("a", Json{{"runName", "a.exe"}}), installer("b", Json{{"runPath", "C:/Apps/b.exe"}}),
             toolJson("plain", "1.0", "http://h/p.zip", "ab", "p.exe")});
  EXPECT_EQ(source_->labelCalls.load(), 2) << "start-up searched both";
  for (int i = 0; i < 60; ++i) {
    clock_.advance(1s);
    (void)tools();
  }
  app_->waitForTasks();
  EXPECT_EQ(source_->labelCalls.load(), 2) << "a minute of listings adds no search";
  // Together with the 60 s of listings, 300 s have passed since the start-up searches, so each
  // missing tool may be searched once more.
  clock_.advance(240s);  // 300 s after the first searches
  (void)tools();
  (void)tools();
  app_->waitForTasks();
  EXPECT_EQ(source_->labelCalls.load(), 4);
  EXPECT_EQ(changedEvents(), 0u) << "a miss changes nothing";
}

TEST_F(LocateTest, BackgroundSearchRecordsWhatItFinds) {
  // The program exists before start-up, so the start-up search itself finds and records it.
  std::string where = program("Vendor/a.exe");
  startWith({installer("a", Json{{"runName", "a.exe"}})});
  app_->waitForTasks();
  EXPECT_EQ(row("a")->RunPath, where);
  EXPECT_EQ(row("a")->RunPathSource, "自动定位（root）");
  // The recorded install folder is the folder that holds the found program.
  EXPECT_EQ(row("a")->InstallDir, (root() / "Vendor").string());
  EXPECT_EQ(row("a")->EntryPath, where) << "a new record starts with the program as its entry";
  EXPECT_EQ(changedEvents(), 1u);
  EXPECT_NE(logText().find("自动定位 a → " + where + "（来源 root）"), std::string::npos);
  EXPECT_EQ(toolsById()["a"]["ProgramSource"], "自动定位（root）");
}

TEST_F(LocateTest, StartupSchedulesTheFirstFourMissingPrograms) {
  dir_.write("pf/have.exe", "x");
  // has already has an existing runPath and nameless has nothing to search for, so neither is
  // scheduled.
  std::vector<Json> tools = {installer("has", Json{{"runPath", (dir_ / "pf/have.exe").string()}}),
                             installer("nameless")};
  Json hidden = installer("hidden", Json{{"runName", "p0.exe"}});
  // The hidden tool's program p0.exe exists, but an invisible tool is left out of the start-up
  // search.
  hidden["visible"] = false;
  tools.push_back(hidden);
  for (int i = 1; i <= 7; ++i) {
    tools.push_back(installer("t" + std::to_string(i), Json{{"runName", "p" + std::to_string(i) + ".exe"}}));
    program("p" + std::to_string(i) + ".exe");
  }
  program("p0.exe");
  startWith(tools);
  app_->waitForTasks();
  // Seven tools need their programs, yet only the first four, t1 to t4, are searched and recorded.
  EXPECT_EQ(source_->labelCalls.load(), 4);
  for (int i = 1; i <= 7; ++i) {
    const std::string id = "t" + std::to_string(i);
    EXPECT_EQ(row(id).has_value(), i <= 4) << id;
  }
  EXPECT_FALSE(row("hidden").has_value());
}

TEST_F(LocateTest, ProgramPathRules) {
  dir_.write("pf/conf.exe", "x");
  startWith({installer("stored", Json{{"runName", "s.exe"}}),
             installer("conf", Json{{"runPath", (dir_ / "pf/conf.exe").string()}}),
             installer("rel", Json{{"runPath", "bin/rel.exe"}})});
  app_->waitForTasks();
  const int searchesAtStart = source_->labelCalls.load();
  auto tool = [&](const std::string& id) { return *app_->services().catalog()->Get(id); };

  // A remembered path without a source label counts as "上次定位"; once the file is gone it no
  // longer counts, the tool needs locating again and a background search starts.
  const std::string stored = program("elsewhere/s-renamed.exe");
  // The remembered path is stored with spaces around it and no source label; installerProgram
  // trims it, as the path check below shows.
  putRow({"stored", "2.0", "", "", "", "", 0, 0, "  " + stored + " ", ""});
  auto p = app_->locator().installerProgram(tool("stored"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->path, stored);
  EXPECT_EQ(p->source, "上次定位");
  // Moving past 301 s lets the listing below start new background searches, which the five-minute
  // limit would otherwise block.
  clock_.advance(301s);
  fs::remove(stored);
  EXPECT_FALSE(app_->locator().installerProgram(tool("stored")).has_value());
  auto views = toolsById();
  EXPECT_EQ(views["stored"]["Installed"], false);
  EXPECT_EQ(views["stored"]["NeedLocate"], true);
  app_->waitForTasks();
  // conf's configured file exists, so only stored and rel were searched again.
  EXPECT_EQ(source_->labelCalls.load(), searchesAtStart + 2) << "stored and rel were searched again";

  p = app_->locator().installerProgram(tool("conf"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->source, "清单路径");

  // A relative configured path is never the program, even when it exists from where the client
  // runs; it only gives the name to look for.
  const fs::path cwd = fs::current_path();
  dir_.write("bin/rel.exe", "x");
  // From dir_, bin/rel.exe exists relative to the working directory; the directory is restored
  // before any assertion can return early and leave later tests there.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  const bool found = app_->locator().installerProgram(tool("rel")).has_value();
  // The locate uses only the name rel.exe, and the search places hold no such file, so it fails
  // with the not-found message.
  auto located = app_->locator().LocateToolProgram("rel");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_FALSE(found);
  ASSERT_TRUE(located.ok());
  EXPECT_FALSE(located->OK);
  EXPECT_EQ(located->Message,
            "没在本机找到 rel.exe。可能还没安装完成，或装在非常规位置 —— 请点「手动选择」直接指定");
}

TEST_F(LocateTest, LaunchLocatesOrExplains) {
  startWith({installer("found", Json{{"runName", "f.exe"}}), installer("missing", Json{{"runName", "m.exe"}}),
             installer("bare")});
  app_->waitForTasks();
  // The program appears only after the start-up search, so launching found has to search for it
  // itself.
  const std::string where = program("F/f.exe");

  auto missing = app_->tools().LaunchTool("missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "没找到安装后的 m.exe。可能还没安装完成，或装在非常规位置 —— 请在工具详情里点「定位程序」手动指定");
  EXPECT_FALSE(row("missing").has_value()) << "a miss records nothing";
  auto bare = app_->tools().LaunchTool("bare");
  ASSERT_FALSE(bare.ok());
  // bare has no program name or path, so launching it fails with a message asking for the program
  // information to be supplied.
  EXPECT_EQ(bare.error().message, "「工具 bare」是安装包类型，但暂未提供安装后程序信息，无法自动找到程序，请联系管理员补充");

  ASSERT_TRUE(app_->tools().LaunchTool("found").ok());
  EXPECT_EQ(row("found")->RunPath, where);
  EXPECT_EQ(row("found")->RunPathSource, "自动定位（root）");
  // A successful launch search records the path with the root's source label and logs it.
  EXPECT_NE(logText().find("自动定位到 found：" + where + "（来源 root）"), std::string::npos);
}

// A data folder under a search root (a per-user install in the local programs folder) puts every
// other tool's program in the finder's way: none may become this tool's, and an uninstall never
// deletes a folder that another record names.
TEST_F(LocateTest, OtherToolsFoldersAreNeverAdoptedNorDeleted) {
  // This test searches dir_ itself, so the folder of the other tool under tools/ lies inside the
  // search root.
  beforeStartup_ = [this](app::App& app) {
    app.locator().setClock(clock_.clock());
    app.locator().setSearchPlaces({{dir_.path().string()}, source_});
  };
  // other is a plain tool whose entry file is named notes, the same name the installer tool looks
  // for.
  startWith({installer("notes", Json{{"runName", "notes"}}), toolJson("other", "1.0", "http://h/o.zip", "ab", "notes")});
  const fs::path otherDir = app_->services().layout().ToolsDir / "other-1.0";
  const fs::path otherProgram = dir_.write("tools/other-1.0/notes", "#!/bin/sh\n");
  fs::permissions(otherProgram, fs::perms::owner_all);
  putRow({"other", "1.0", otherDir.string(), otherProgram.string(), "", "", 0, 0, "", ""});

  // Unary + turns the capture-less lambdas into function pointers so both fit one list; an
  // explicit locate and a launch must each miss the other tool's file and record nothing.
  for (auto search : {+[](app::App& a) { return a.locator().LocateToolProgram("notes").value().OK; },
                      +[](app::App& a) { return a.tools().LaunchTool("notes").ok(); }}) {
    EXPECT_FALSE(search(*app_));
    EXPECT_FALSE(row("notes").has_value());
  }
  const std::string own = program("Notes/notes");
  auto located = app_->locator().LocateToolProgram("notes");
  ASSERT_TRUE(located.ok());
  EXPECT_EQ(located->Path, own);
  // Only the tool's own program is a candidate; the other tool's file of the same name is left
  // out.
  EXPECT_EQ(located->Candidates, std::vector<std::string>{own});

  // The user may still choose that file; the tool's record then names the other tool's folder.
  ASSERT_TRUE(app_->locator().ClearToolProgram("notes").ok());
  ASSERT_TRUE(app_->services().store()->Delete("notes").ok());
  // After clearing and deleting the record, a manual choice of the other tool's file is still
  // accepted, and its folder becomes this tool's install folder.
  ASSERT_TRUE(app_->locator().SetToolProgram("notes", otherProgram.string()).ok());
  ASSERT_EQ(row("notes")->InstallDir, otherDir.string());
  // Uninstalling removes the record but not the folder, because the other tool's record names it.
  ASSERT_TRUE(app_->tools().UninstallTool("notes").ok());
  EXPECT_FALSE(row("notes").has_value());
  EXPECT_TRUE(fs::exists(otherProgram)) << "the other tool's folder stays";
  EXPECT_TRUE(row("other").has_value());
  EXPECT_TRUE(app_->tools().LaunchTool("other").ok());
}

TEST_F(LocateTest, LocateToolProgram) {
  startWith({installer("inst", Json{{"runName", "p.exe"}, {"matchName", "Acme"}}), installer("bare"),
             toolJson("plain", "1.0", "http://h/p.zip", "ab", "p.exe")});
  app_->waitForTasks();

  struct Failure {
    const char* id;
    const char* message;
  } failures[] = {{"ghost", "工具不存在：ghost"}, {"plain", "「工具 plain」不是安装包类型，无需定位"}};
  for (const auto& f : failures) {
    auto r = app_->locator().LocateToolProgram(f.id);
    ASSERT_FALSE(r.ok()) << f.id;
    EXPECT_EQ(r.error().message, f.message);
  }
  auto bare = app_->locator().LocateToolProgram("bare");
  ASSERT_TRUE(bare.ok());
  // A tool with no name to search for gets a successful call whose result has OK false and a
  // message.
  EXPECT_FALSE(bare->OK);
  EXPECT_EQ(bare->Message, "暂未提供「安装后程序名」，无法自动搜索。请点「手动选择」指定 工具 bare 的程序位置");

  auto none = app_->locator().LocateToolProgram("inst");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->OK);
  EXPECT_EQ(none->Message, "没在本机找到 p.exe。可能还没安装完成，或装在非常规位置 —— 请点「手动选择」直接指定");
  // A locate that finds nothing records nothing.
  EXPECT_FALSE(row("inst").has_value());

  // Two files match p.exe; the one under the matchName folder Acme is ranked first and chosen.
  const std::string best = program("Acme/p.exe");
  const std::string other = program("Other/p.exe");
  const size_t changedBefore = changedEvents();
  auto found = app_->locator().LocateToolProgram("inst");
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->OK);
  EXPECT_EQ(found->Path, best);
  EXPECT_EQ(found->Source, "root");
  EXPECT_EQ(found->Candidates, (std::vector<std::string>{best, other}));
  EXPECT_EQ(found->Message, "已定位到 " + best + "（root）");
  EXPECT_EQ(row("inst")->RunPathSource, "自动定位（root）");
  // A successful locate writes the record and sends exactly one tool:changed event.
  EXPECT_EQ(changedEvents(), changedBefore + 1);
  EXPECT_NE(logText().find("自动定位 inst → " + best + "（来源 root，共 2 个候选）"), std::string::npos);

  // Known now: answered without a search, even though another program would be found.
  const int searches = source_->labelCalls.load();
  fs::remove(best);
  program("Acme/bin/p.exe");
  // After the manual choice, the stored path answers the locate even though the best match was
  // removed and a new Acme program exists.
  ASSERT_TRUE(app_->locator().SetToolProgram("inst", other).ok());
  auto known = app_->locator().LocateToolProgram("inst");
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(known->Path, other);
  EXPECT_EQ(known->Source, "手动指定");
  EXPECT_EQ(known->Candidates, std::vector<std::string>{other});
  EXPECT_EQ(known->Message, "程序位置：" + other);
  EXPECT_EQ(source_->labelCalls.load(), searches);

  // Through the bound call, with the page's keys.
  auto encoded = app_->call("LocateToolProgram", Json::array({"inst"}));
  ASSERT_TRUE(encoded.ok());
  auto json = *parseJson(*encoded);
  // The bound call encodes the result with the page's lower-case keys.
  EXPECT_EQ(json, (Json{{"ok", true}, {"path", other}, {"source", "手动指定"}, {"candidates", Json::array({other})},
                        {"message", "程序位置：" + other}}));
  auto failed = app_->call("LocateToolProgram", Json::array({"bare"}));
  ASSERT_TRUE(failed.ok());
  // A locate without success is still a successful call; only the JSON's ok field is false.
  EXPECT_EQ((*parseJson(*failed))["ok"], false);
}

TEST_F(LocateTest, PickToolProgram) {
  startWith({installer("inst", Json{{"runName", "p.exe"}})});
  app_->waitForTasks();
  const std::string exe = program("Picked/p.exe");
  dir_.write("notes.txt", "x");
  // One dialog answer is used per call, in order: blanks cancel, an Error fails the call, a
  // non-.exe file is refused, and a padded .exe path is trimmed and accepted.
  shell_->dialogAnswers = {std::string("  "), Error{"对话框失败"}, (dir_ / "notes.txt").string(), "  " + exe + " "};

  auto cancelled = app_->locator().PickToolProgram("inst");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled->OK);
  EXPECT_EQ(cancelled->Message, "已取消选择");
  EXPECT_FALSE(row("inst").has_value());

  auto broken = app_->locator().PickToolProgram("inst");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "对话框失败");

  auto refused = app_->locator().PickToolProgram("inst");
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->OK);
  EXPECT_EQ(refused->Message, "请选择 .exe 可执行文件");

  auto picked = app_->locator().PickToolProgram("inst");
  ASSERT_TRUE(picked.ok());
  EXPECT_TRUE(picked->OK);
  EXPECT_EQ(picked->Path, exe);
  EXPECT_EQ(picked->Source, "手动指定");
  EXPECT_EQ(picked->Candidates, std::vector<std::string>{exe});
  EXPECT_EQ(picked->Message, "已记住程序位置：" + exe);
  EXPECT_EQ(row("inst")->RunPathSource, "手动指定");

  // A dialog was opened for each of the four calls, the cancelled and the failing one included.
  ASSERT_EQ(shell_->openFileOptions.size(), 4u);
  const auto& options = shell_->openFileOptions[0];
  EXPECT_EQ(options.title, "选择「工具 inst」的程序文件");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].displayName, "可执行文件 (*.exe)");
  EXPECT_EQ(options.filters[0].pattern, "*.exe");
  EXPECT_EQ(options.defaultDirectory, "");

  auto ghost = app_->locator().PickToolProgram("ghost");
  ASSERT_FALSE(ghost.ok());
  EXPECT_EQ(ghost.error().message, "工具不存在：ghost");
  // An unknown tool is refused before any dialog opens.
  EXPECT_EQ(shell_->openFileOptions.size(), 4u) << "no dialog for an unknown tool";
}

TEST_F(LocateTest, SetToolProgramChecksInOrder) {
  startWith({installer("inst", Json{{"runName", "p.exe"}}), toolJson("plain", "1.0", "http://h/p.zip", "ab", "p.exe")});
  app_->waitForTasks();
  const std::string exe = program("Set/p.exe");
  // TOOL.EXE is written without execute permission, so only its extension, in capitals, gets it
  // accepted; the script has no extension but can be run.
  const std::string upper = dir_.write("Set/TOOL.EXE", "x").string();
  const std::string script = program("Set/tool");  // no ".exe", but runnable here
  const std::string plainFile = dir_.write("Set/readme", "x").string();
  const std::string shortcut = dir_.write("Set/p.lnk", "x").string();
  struct Case {
    std::string id;
    std::string path;
    std::string error;   // empty: accepted
    std::string stored;  // what an accepted path is recorded as
  } cases[] = {
      {"ghost", exe, "工具不存在：ghost", ""},
      {"inst", "", "请先选择一个程序文件", ""},
      {"inst", " \"\" ", "请先选择一个程序文件", ""},
      {"inst", "Set/p.exe", "请提供完整的绝对路径，例如 C:\\Program Files\\Xxx\\Xxx.exe", ""},
      {"inst", "C:\\Set\\p.exe", "请提供完整的绝对路径，例如 C:\\Program Files\\Xxx\\Xxx.exe", ""},
      {"inst", (dir_ / "Set/gone.exe").string(), "文件不存在：" + (dir_ / "Set/gone.exe").string(), ""},
      {"inst", (dir_ / "Set").string(), "文件不存在：" + (dir_ / "Set").string(), ""},
      {"inst", shortcut, "请选择 .exe 可执行文件", ""},
      {"inst", plainFile, "请选择 .exe 可执行文件", ""},
      {"inst", "\"  " + exe + "  \"", "", exe},
      {"inst", "  \"" + exe + "\"  ", "", exe},
      {"inst", upper, "", upper},
      {"inst", script, "", script},
      {"plain", exe, "", exe},  // any catalog tool may be given a program path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " [" + c.path + "]");
    const size_t changed = changedEvents();
    auto st = app_->locator().SetToolProgram(c.id, c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.error);
      // A refused path sends no event; each accepted one sends exactly one.
      EXPECT_EQ(changedEvents(), changed);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().message;
    auto r = row(c.id);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->RunPath, c.stored);
    EXPECT_EQ(r->RunPathSource, "手动指定");
    EXPECT_EQ(changedEvents(), changed + 1);
  }
  // The last accepted case for inst was the script, so its path is what stays recorded.
  EXPECT_EQ(row("inst")->RunPath, script);
  EXPECT_NE(logText().find("手动指定 inst 的程序位置：" + exe), std::string::npos);

  auto bound = app_->call("SetToolProgram", Json::array({"inst"}));
  ASSERT_FALSE(bound.ok());
  // The bound call checks the argument count before the method runs.
  EXPECT_EQ(bound.error().message, "参数错误：SetToolProgram 需要 2 个参数，收到 1 个");
  ASSERT_TRUE(app_->call("SetToolProgram", Json::array({"inst", exe})).ok());
  EXPECT_EQ(row("inst")->RunPath, exe);

  // The user is told the path is remembered: a store that cannot write fails the call.
  ASSERT_TRUE(app_->services().store()->Close().ok());
  EXPECT_FALSE(app_->locator().SetToolProgram("inst", exe).ok());
}

// The settings view's export writes a setup tool's located program; importing that file where the
// program is present records it (with the checks of the user's own choice) instead of running the
// setup or searching; the file's hold is put on the tool, installed tools are skipped, and a tool
// the catalog no longer has is counted apart.
TEST_F(LocateTest, ExportAndImportOfTheInstalledSetKeepTheSetupProgram) {
  startWith({installer("inst", Json{{"runName", "p.exe"}}), toolJson("plain", "1.0", "http://127.0.0.1:9/p.zip", "ab", "p.exe")});
  const std::string exe = program("Prog/p.exe");
  ASSERT_TRUE(app_->locator().SetToolProgram("inst", exe).ok());
  // plain's record has only an id and a version, so it is exported without a program field.
  store::Installed plain;
  plain.ToolID = "plain";
  plain.Version = "1.0";
  putRow(plain);

  const std::string file = (dir_ / "set.json").string();
  // The queued dialog answer is the file chosen for the export.
  shell_->dialogAnswers.push_back(file);
  auto exported = app_->call("ExportInstalledTools", Json::array());
  ASSERT_TRUE(exported.ok()) << exported.error().message;
  EXPECT_EQ(Json::parse(*exported), (Json{{"path", file}, {"count", 2}}));
  auto written = app::command::readInstalledSetFile(file);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, Json::parse(R"({"format":"tamsel-installed","version":1,"tools":[
    {"id":"inst","version":"2.0","program":")" + exe + R"("},{"id":"plain","version":"1.0"}]})"));

  // Elsewhere: the setup tool is not installed yet, the plain one is; the file also asks for a hold
  // and names a tool the catalog no longer has.
  ASSERT_TRUE(app_->locator().ClearToolProgram("inst").ok());
  // Clearing and deleting inst's record makes it look not yet installed, while its program file
  // stays in place for the import to find.
  ASSERT_TRUE(app_->services().store()->Delete("inst").ok());
  Json document = *written;
  document["tools"][0]["hold"] = true;
  document["tools"].push_back(Json{{"id", "retired"}, {"version", "1"}});
  const std::string edited = (dir_ / "edited.json").string();
  ASSERT_TRUE(writeFileAtomic(edited, app::command::installedSetText(document)).ok());
  const int searchesBefore = source_->labelCalls.load();
  shell_->dialogAnswers.push_back(edited);
  auto imported = app_->call("ImportInstalledTools", Json::array());
  ASSERT_TRUE(imported.ok()) << imported.error().message;
  const Json r = Json::parse(*imported);
  // Here the overall outcome is not-found, the retired item's outcome, although the other two
  // items succeeded.
  EXPECT_EQ(r["outcome"], "not-found");
  EXPECT_EQ(r["items"], Json::parse(R"([
    {"id":"inst","outcome":"ok","message":"已记录程序位置：)" + exe + R"("},
    {"id":"plain","outcome":"ok","message":"已安装，跳过"},
    {"id":"retired","outcome":"not-found","message":"工具不存在：retired"}])"));
  // inst counts as installed and held, plain as skipped, and retired is listed as missing instead
  // of failed.
  EXPECT_EQ(r["summary"], Json::parse(R"({"installed":1,"skipped":1,"held":1,"failed":0,"missing":["retired"]})"));
  EXPECT_EQ(row("inst")->RunPath, exe);
  EXPECT_TRUE(row("inst")->Hold);
  EXPECT_EQ(source_->labelCalls.load(), searchesBefore) << "nothing was searched";
  EXPECT_TRUE(shell_->eventsNamed("tool:progress").empty()) << "no setup was run";

  // A cancelled dialog does nothing; a file of another format version is refused before anything.
  EXPECT_EQ(app_->call("ImportInstalledTools", Json::array()).value(), "null");
  document["version"] = 2;
  ASSERT_TRUE(writeFileAtomic(edited, app::command::installedSetText(document)).ok());
  shell_->dialogAnswers.push_back(edited);
  auto refused = app_->call("ImportInstalledTools", Json::array());
  ASSERT_FALSE(refused.ok());
  // The version check refuses the whole file before any item is handled.
  EXPECT_EQ(refused.error().message, "导出文件的格式版本不受支持：2（此客户端支持 1）");
  EXPECT_EQ(app_->call("ExportInstalledTools", Json::array()).value(), "null");
}

TEST_F(LocateTest, ClearToolProgram) {
  dir_.write("pf/conf.exe", "x");
  startWith({installer("inst", Json{{"runName", "p.exe"}}),
             installer("conf", Json{{"runPath", (dir_ / "pf/conf.exe").string()}})});
  app_->waitForTasks();
  const std::string exe = program("C/p.exe");

  const size_t changed = changedEvents();
  // Clearing a tool with no record succeeds and sends no event.
  ASSERT_TRUE(app_->locator().ClearToolProgram("never").ok());
  EXPECT_FALSE(row("never").has_value());
  EXPECT_EQ(changedEvents(), changed) << "nothing to clear, nothing sent";

  for (const char* id : {"inst", "conf"}) ASSERT_TRUE(app_->locator().SetToolProgram(id, exe).ok());
  ASSERT_TRUE(app_->locator().ClearToolProgram("inst").ok());
  ASSERT_TRUE(app_->call("ClearToolProgram", Json::array({"conf"})).ok());
  for (const char* id : {"inst", "conf"}) {
    EXPECT_EQ(row(id)->RunPath, "") << id;
    EXPECT_EQ(row(id)->RunPathSource, "手动指定") << "the label stays";
  }
  EXPECT_NE(logText().find("已清除 inst 的程序位置记录"), std::string::npos);
  // With its path cleared and only a runName, inst has no program.
  EXPECT_FALSE(app_->locator().installerProgram(*app_->services().catalog()->Get("inst")).has_value());
  auto conf = app_->locator().installerProgram(*app_->services().catalog()->Get("conf"));
  ASSERT_TRUE(conf.has_value());
  // conf's path was cleared too, but its configured runPath exists and is used again.
  EXPECT_EQ(conf->source, "清单路径") << "an existing configured path still counts";
}

TEST_F(LocateTest, WithoutAStoreNothingIsRememberedAndTheUserIsTold) {
  // Opening the store fails, so the app runs without one and the locator cannot record anything.
  fs::create_directories(dir_ / "state.db");  // a folder where the database file belongs: opening fails
  startWith({installer("inst", Json{{"runName", "p.exe"}})});
  ASSERT_EQ(app_->services().store(), nullptr);
  EXPECT_EQ(source_->labelCalls.load(), 0) << "no start-up search without a store";
  const std::string exe = program("S/p.exe");

  auto set = app_->locator().SetToolProgram("inst", exe);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message, "状态库未就绪");
  shell_->dialogAnswers = {exe};
  // Pick does not fail the call; its result has OK false and carries the store message.
  auto picked = app_->locator().PickToolProgram("inst");
  ASSERT_TRUE(picked.ok());
  EXPECT_FALSE(picked->OK);
  EXPECT_EQ(picked->Message, "状态库未就绪");
  auto clear = app_->locator().ClearToolProgram("inst");
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(clear.error().message, "状态库未就绪");
  // No event is sent when nothing could be recorded.
  EXPECT_EQ(changedEvents(), 0u);
}

}  // namespace
}  // namespace tamsel::test
