// Desktop notifications: the gathering of events by a driven clock, the texts in both languages,
// and the notifier between the client's events (as the hub hands them on) and a recording
// notification service: what is shown, what is merged, what the window's state and the setting
// hold back, and where a click leads. The real catalog and a real state.db name the tools.
#include "app/notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "core/catalog/catalog.h"
#include "core/store/store.h"
#include "support/fake_services.h"
#include "support/temp_dir.h"

namespace tamsel::test {
namespace {
using namespace std::chrono_literals;
using app::NoticeBatch;
using app::NoticeItem;
using app::NoticeKind;
using Clock = std::chrono::steady_clock;

// A fixed instant, apart from the real clock, that every case measures its times from, so each
// expected due time is an exact sum such as t0 + 5500ms.
const Clock::time_point t0 = Clock::time_point{} + 1000h;

// An update notice carries no detail; only failures carry the text that explains them.
NoticeItem updated(std::string id) { return NoticeItem{NoticeKind::Updated, std::move(id), ""}; }
NoticeItem failed(std::string id, std::string message) {
  return NoticeItem{NoticeKind::Failed, std::move(id), std::move(message)};
}

// ---- gathering ----

struct BatchCase {
  std::string name;
  // Pairs of an offset from t0 and the item added at that moment, applied in order.
  std::vector<std::pair<std::chrono::milliseconds, NoticeItem>> adds;  // at t0 + offset
  std::chrono::milliseconds due;                                       // t0 + this
  std::vector<std::string> taken;                                      // "kind:id:detail" in order
  // When nonzero, the loop calls expect with this count before any add and flags each add as
  // belonging to the pass.
  size_t pass = 0;  // an automatic pass announced this many tools first; every add is its
};

// Renders an item as "kind:id:detail" so a whole take compares as one vector. Any kind other than
// Updated or Failed prints as "client", which fits the ClientReady items these cases use.
std::string describe(const NoticeItem& i) {
  const char* kind = i.kind == NoticeKind::Updated ? "updated" : i.kind == NoticeKind::Failed ? "failed" : "client";
  return std::string(kind) + ":" + i.toolId + ":" + i.detail;
}

// With a quiet time of 3000ms and a longest wait of 10000ms, adds at 0, 1000 and 2500ms are due at
// 2500 + 3000 = 5500ms. Adds every 2000ms would keep pushing the due time back, but they are cut
// at 0 + 10000 = 10000ms. A pass of 3 that hears from only two tools, the last at 5000ms, is due
// at 5000 + 60000 = 65000ms.
TEST(NoticeBatchTest, GathersUntilQuietOrTheLongestWait) {
  const std::vector<BatchCase> cases = {
      {"one event waits for the quiet time", {{0ms, updated("a")}}, 3000ms, {"updated:a:"}},
      {"each event within the quiet time extends it",
       {{0ms, updated("a")}, {1000ms, updated("b")}, {2500ms, updated("c")}},
       5500ms,
       {"updated:a:", "updated:b:", "updated:c:"}},
      {"a steady stream is cut at the longest wait",
       {{0ms, updated("a")},
        {2000ms, updated("b")},
        {4000ms, updated("c")},
        {6000ms, updated("d")},
        {8000ms, updated("e")}},
       10000ms,
       {"updated:a:", "updated:b:", "updated:c:", "updated:d:", "updated:e:"}},
      {"a tool's second failure replaces the first's text (download, then install)",
       {{0ms, failed("a", "下载失败")}, {5ms, failed("a", "安装失败：网络异常")}},
       3005ms,
       {"failed:a:安装失败：网络异常"}},
      {"different kinds of one tool stay apart; the client's version is one item",
       {{0ms, updated("a")},
        {10ms, failed("a", "x")},
        {20ms, NoticeItem{NoticeKind::ClientReady, "", "2.0"}},
        {30ms, NoticeItem{NoticeKind::ClientReady, "", "2.1"}}},
       3030ms,
       {"updated:a:", "failed:a:x", "client::2.1"}},
      {"a pass's tools are one batch however long it takes",
       {{0ms, updated("a")},
        {20000ms, failed("b", "下载失败")},
        {20005ms, failed("b", "安装失败")},
        {50000ms, updated("c")}},
       10000ms,  // past by the time the last one came: shown at once
       {"updated:a:", "failed:b:安装失败", "updated:c:"},
       3},
      {"a pass whose tool never reports (skipped while running) waits for its next report only so long",
       {{0ms, updated("a")}, {5000ms, updated("b")}},
       65000ms,
       {"updated:a:", "updated:b:"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The three timings are, in order, the quiet time after each add, the longest wait outside a
    // pass, and how long a pass waits after its latest report.
    NoticeBatch batch(app::NoticeTiming{3000ms, 10000ms, 60000ms});
    // An empty batch has no due time. The same check at the end shows that take clears it again.
    EXPECT_FALSE(batch.due().has_value());
    if (c.pass > 0) batch.expect(c.pass);
    // All adds happen before any take. In the long pass case the due time (10000ms) therefore lies
    // before the last add (50000ms), and the one take still gets all of it.
    for (const auto& [at, item] : c.adds) batch.add(item, t0 + at, c.pass > 0);
    ASSERT_TRUE(batch.due().has_value());
    EXPECT_EQ(*batch.due(), t0 + c.due);
    // The check one millisecond early only makes sense when the due time comes after the last add.
    // In the long pass case the due time is already past, so this check is skipped.
    if (c.due > c.adds.back().first) {
      EXPECT_TRUE(batch.take(t0 + c.due - 1ms).empty()) << "nothing before it is due";
    }
    std::vector<std::string> taken;
    // A take at exactly the due time returns the merged items in the order they first arrived, and
    // a later add of the same tool and kind replaces only the detail.
    for (const auto& i : batch.take(t0 + c.due)) taken.push_back(describe(i));
    EXPECT_EQ(taken, c.taken);
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(batch.due().has_value());
  }
}

// ---- texts ----

NoticeItem named(NoticeKind kind, std::string id, std::string name, std::string detail = "", std::string version = "",
                 bool update = false) {
  // The constructor takes kind, id and detail. The display name, version and whether it was an
  // update are set afterwards, as composeNotice needs them.
  NoticeItem i{kind, std::move(id), std::move(detail)};
  i.name = std::move(name);
  i.version = std::move(version);
  i.update = update;
  return i;
}

// A single tool's notice names it in the title and points the click at that tool on the tools
// view. The client alone goes to settings. Several tools go to downloads with no tool id. Past
// four names the rest are counted: five in English read "and 1 more" (5 − 4), while six in Chinese
// read "等 6 个", the whole count.
TEST(NoticeTextTest, TitleBodyAndTarget) {
  const auto up = [](std::string id, std::string name, std::string v = "") {
    return named(NoticeKind::Updated, std::move(id), std::move(name), "", std::move(v));
  };
  const auto fail = [](std::string id, std::string name, std::string why, bool update) {
    return named(NoticeKind::Failed, std::move(id), std::move(name), std::move(why), "", update);
  };
  // For the client's notice the version travels in the detail field, and the texts show it as
  // "v1.3.0" or "1.3.0".
  const NoticeItem client = named(NoticeKind::ClientReady, "", "", "1.3.0");
  struct Case {
    std::string name;
    std::vector<NoticeItem> items;
    bool english;
    app::NoticeText want;
  };
  const std::vector<Case> cases = {
      {"one update",
       {up("tp", "图片压缩", "2.0")},
       false,
       {"「图片压缩」已自动更新", "已更新到 v2.0。", "tp", "tools"}},
      {"one update, English",
       {up("tp", "图片压缩", "2.0")},
       true,
       {"“图片压缩” was updated", "Now at version 2.0.", "tp", "tools"}},
      {"one update without a known version",
       {up("tp", "图片压缩")},
       false,
       {"「图片压缩」已自动更新", "点击查看工具详情。", "tp", "tools"}},
      {"a failed install says why",
       {fail("x", "X", "下载失败：404", false)},
       false,
       {"「X」安装失败", "下载失败：404", "x", "tools"}},
      {"a failed update", {fail("x", "X", "校验失败", true)}, false, {"「X」更新失败", "校验失败", "x", "tools"}},
      {"a failed update, English (the client's reason as sent)",
       {fail("x", "X", "校验失败", true)},
       true,
       {"Could not update “X”", "校验失败", "x", "tools"}},
      {"the client update alone goes to the settings",
       {client},
       false,
       {"Tamsel工具箱 v1.3.0 已就绪", "重启客户端即可使用新版本。", "", "settings"}},
      {"the client update, English",
       {client},
       true,
       {"Tamsel Toolbox 1.3.0 is ready", "Restart the client to use the new version.", "", "settings"}},
      {"three updates in one",
       {up("a", "A"), up("b", "B"), up("c", "C")},
       false,
       {"3 个工具已自动更新", "已更新：A、B、C", "", "downloads"}},
      {"three updates in one, English",
       {up("a", "A"), up("b", "B"), up("c", "C")},
       true,
       {"3 tools updated", "Updated: A, B, C", "", "downloads"}},
      {"more names than shown are counted",
       {up("a", "A"), up("b", "B"), up("c", "C"), up("d", "D"), up("e", "E"), up("f", "F")},
       false,
       {"6 个工具已自动更新", "已更新：A、B、C、D 等 6 个", "", "downloads"}},
      {"more names than shown, English",
       {up("a", "A"), up("b", "B"), up("c", "C"), up("d", "D"), up("e", "E")},
       true,
       {"5 tools updated", "Updated: A, B, C, D and 1 more", "", "downloads"}},
      {"updates, failures and the client together",
       {up("a", "A"), fail("b", "B", "x", true), fail("c", "C", "y", false), client},
       false,
       {"1 个工具已自动更新，2 个工具安装或更新失败，新版本 v1.3.0 已就绪",
        "已更新：A\n失败：B、C\n客户端 v1.3.0：重启后即可使用。", "", "downloads"}},
      {"updates and failures, English",
       {up("a", "A"), fail("b", "B", "x", true), fail("c", "C", "y", true)},
       true,
       {"1 tool updated, 2 tools failed to update", "Updated: A\nFailed: B, C", "", "downloads"}},
      {"one tool updated and the client: the click opens the tool",
       {up("a", "A"), client},
       false,
       {"1 个工具已自动更新，新版本 v1.3.0 已就绪", "已更新：A\n客户端 v1.3.0：重启后即可使用。", "a", "tools"}},
      {"one tool's update and failure are one tool",
       {up("a", "A"), fail("a", "A", "x", true)},
       false,
       {"1 个工具已自动更新，1 个工具更新失败", "已更新：A\n失败：A", "a", "tools"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only title, body, toolId and view are compared. A failure's reason is passed through
    // untranslated even in English, as the failed update case expects.
    const app::NoticeText got = app::composeNotice(c.items, c.english);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.body, c.want.body);
    EXPECT_EQ(got.toolId, c.want.toolId);
    EXPECT_EQ(got.view, c.want.view);
  }
}

// ---- the notifier ----

// The notification service as the shell would be: it records what it is asked to show and lets the
// test report the window's state and clicks.
class RecordingNotices : public app::DesktopNotices {
 public:
  // Keeps the callbacks so the test can play the shell's part later, reporting the window's state
  // with OnFront and clicks with OnActivated.
  void start(app::NoticeCallbacks callbacks) override {
    std::lock_guard lock(mu_);
    cb = std::move(callbacks);
    started = true;
  }
  // Guarded by the mutex because in the background test the notifier's own task calls show while
  // the test thread polls all().
  void show(app::DesktopNotice notice) override {
    std::lock_guard lock(mu_);
    shown.push_back(std::move(notice));
  }
  // Counted atomically. TearDown and NothingAfterStop both expect exactly one dispose, even when
  // stop is called twice.
  void dispose() override { ++disposed; }

  // Returns a copy taken under the lock, so callers can inspect it while showing continues.
  std::vector<app::DesktopNotice> all() const {
    std::lock_guard lock(mu_);
    return shown;
  }

  app::NoticeCallbacks cb;
  bool started = false;
  std::atomic<int> disposed{0};

 private:
  // Mutable so the const all() can still lock it.
  mutable std::mutex mu_;
  std::vector<app::DesktopNotice> shown;
};

// The percent is always 0, since only phase, message and the "auto" flag matter to the notifier.
// "auto" marks an update the client started by itself.
Json progress(const std::string& id, const std::string& phase, const std::string& message = "",
              bool automatic = false) {
  return Json{{"toolId", id}, {"phase", phase}, {"percent", 0}, {"message", message}, {"auto", automatic}};
}
// The current version is fixed at 1.0.0. Cases vary only the state and the latest version.
Json clientState(const std::string& state, const std::string& latest) {
  return Json{{"state", state}, {"latest", latest}, {"current", "1.0.0"}};
}

class NotifierTest : public ::testing::Test {
 protected:
  // Also called again at the start of each scenario case. That replaces the store, catalog,
  // notifier and recorder, but services_ and its settings stay the same object.
  void SetUp() override {
    // A real state.db in the temp dir, so the notifier reads installed rows from the actual store.
    auto opened = store::Store::Open(dir_ / "state.db");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    store_ = std::shared_ptr<store::Store>(std::move(*opened));
    services_.setStore(store_);
    catalog::Snapshot content;
    std::vector<catalog::Tool> tools;
    for (const auto& [id, name, version] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"tp", "图片压缩", "2.0.0"},
                                                                        {"json", "JSON 格式化", "1.5.0"},
                                                                        {"diff", "文本对比", "3.1.0"},
                                                                        {"new", "新工具", "1.0.0"}}) {
      catalog::Tool t;
      t.ID = id;
      t.Name = name;
      t.Version = version;
      tools.push_back(t);
    }
    // The catalog supplies display names: items for "tp" show as 图片压缩 in the texts.
    content.Tools = std::make_shared<const std::vector<catalog::Tool>>(tools);
    services_.setCatalog(catalog::Catalog::fromSnapshot(content));
    // Installed rows: the updated tools at their new version; "new" was never installed.
    for (const auto& [id, version] :
         std::vector<std::pair<std::string, std::string>>{{"tp", "2.0.0"}, {"json", "1.5.0"}, {"diff", "3.1.0"}}) {
      store::Installed row;
      row.ToolID = id;
      row.Version = version;
      ASSERT_TRUE(store_->Upsert(row).ok());
    }
    // Here the clock is now_ and the last option is false, so batches are shown only when
    // advance() pumps. The background test passes true and no clock, and there the notifier's own
    // task shows the batch.
    notifier_ = std::make_unique<app::Notifier>(
        services_, [this] { ++windowShown_; },
        app::NotifierOptions{app::NoticeTiming{3000ms, 10000ms, 60000ms}, [this] { return now_.load(); }, false});
    notices_ = std::make_shared<RecordingNotices>();
    notifier_->start(notices_);
    ASSERT_TRUE(notices_->started);
    // Notices are held back while the window is in front, so each case starts from a hidden window
    // unless a step says otherwise.
    notices_->cb.OnFront(false);  // the shell's first report: hidden
  }
  void TearDown() override {
    // In the scenario test this notifier was already stopped at the end of the last case. The
    // count of one shows that a second stop does not dispose again.
    notifier_->stop();
    EXPECT_EQ(notices_->disposed.load(), 1);
  }

  // Moves the driven clock and then pumps once, so whatever is due by the new time is shown right
  // then. The first scenario's 2999ms and 1ms waits rely on this to pin the exact moment.
  void advance(std::chrono::milliseconds d) {
    now_ = now_.load() + d;
    notifier_->pump();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : notices_->all()) out.push_back(n.title);
    return out;
  }

  TempDir dir_;
  FakeServices services_;
  std::shared_ptr<store::Store> store_;
  // Read through the clock option every time the notifier pumps.
  std::atomic<Clock::time_point> now_{t0};
  std::atomic<int> windowShown_{0};
  std::unique_ptr<app::Notifier> notifier_;
  std::shared_ptr<RecordingNotices> notices_;
};

// A step of a scenario: an event, time passing (then a pump), the window's report, a setting.
struct Step {
  // Event feeds onEvent, Wait advances and pumps, Front reports the window's state, and Setting
  // switches notifications on or off.
  enum Kind { Event, Wait, Front, Setting } kind;
  std::string event;
  Json payload;
  std::chrono::milliseconds wait{0};
  bool on = false;
};
Step ev(std::string name, Json payload) { return Step{Step::Event, std::move(name), std::move(payload)}; }
// Waits carry a null payload. Front and Setting keep their switch in `on`.
Step wait(std::chrono::milliseconds d) { return Step{Step::Wait, "", nullptr, d}; }
Step front(bool on) { return Step{Step::Front, "", nullptr, 0ms, on}; }
Step notifications(bool on) { return Step{Step::Setting, "", nullptr, 0ms, on}; }

// The expected titles are all the notices of a case, in order; an empty list means nothing was
// shown. Examples: a user's own install, a cancel followed by "已取消", and a repeated "ready" for
// the same client version add nothing. A front(true) drops what was gathered, and going back to
// hidden does not bring it back.
TEST_F(NotifierTest, WhatIsShownMergedAndHeldBack) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"three automatic updates within seconds are one notification",
       {ev("tool:autoupdate", Json{{"count", 3}, {"names", {"图片压缩", "JSON 格式化", "文本对比"}}}),
        ev("tool:progress", progress("tp", "downloading", "", true)),
        ev("tool:progress", progress("tp", "installed", "安装完成", true)), wait(1500ms),
        ev("tool:progress", progress("json", "installed", "安装完成", true)), wait(1500ms),
        ev("tool:progress", progress("diff", "installed", "安装完成", true)), wait(2999ms), wait(1ms)},
       {"3 个工具已自动更新"}},
      {"an automatic pass is one notification however long its downloads take",
       {ev("tool:autoupdate", Json{{"count", 2}, {"names", {"图片压缩", "JSON 格式化"}}}),
        ev("tool:progress", progress("tp", "installed", "", true)), wait(30000ms),
        ev("tool:progress", progress("json", "error", "下载失败", true)), wait(3000ms)},
       {"1 个工具已自动更新，1 个工具更新失败"}},
      {"the first is shown once quiet, a later one on its own",
       {ev("tool:progress", progress("tp", "installed", "", true)), wait(3000ms),
        ev("tool:progress", progress("json", "installed", "", true)), wait(3000ms)},
       {"「图片压缩」已自动更新", "「JSON 格式化」已自动更新"}},
      {"a failed download and its install are one failure",
       {ev("tool:progress", progress("new", "error", "HTTP 404")),
        ev("tool:progress", progress("new", "error", "下载失败：HTTP 404")), wait(3000ms)},
       {"「新工具」安装失败"}},
      {"an install the user cancelled is no failure",
       {ev("tool:progress", progress("new", "canceled")), ev("tool:progress", progress("new", "error", "已取消")),
        wait(3000ms), ev("tool:progress", progress("new", "error", "下载失败")), wait(3000ms)},
       {"「新工具」安装失败"}},
      {"an install the user started is told by the page, not here",
       {ev("tool:progress", progress("new", "installed", "安装完成", false)), wait(5000ms)},
       {}},
      {"nothing while the window is in front, nothing kept for later",
       {front(true), ev("tool:progress", progress("tp", "installed", "", true)),
        ev("tool:progress", progress("new", "error", "x")), wait(1000ms), front(false), wait(5000ms)},
       {}},
      {"gathered events are dropped when the window comes to the front",
       {ev("tool:progress", progress("tp", "installed", "", true)), wait(2000ms), front(true), front(false),
        wait(5000ms)},
       {}},
      {"the setting off: nothing",
       {notifications(false), ev("tool:progress", progress("new", "error", "x")), wait(5000ms)},
       {}},
      {"the setting switched off while gathering: nothing",
       {ev("tool:progress", progress("new", "error", "x")), wait(1000ms), notifications(false), wait(5000ms)},
       {}},
      {"the client update ready, once per version",
       {ev("app:update", clientState("downloading", "1.3.0")), ev("app:update", clientState("ready", "1.3.0")),
        wait(3000ms), ev("app:update", clientState("idle", "1.3.0")), ev("app:update", clientState("ready", "1.3.0")),
        wait(3000ms), ev("app:update", clientState("ready", "1.4.0")), wait(3000ms)},
       {"Tamsel工具箱 v1.3.0 已就绪", "Tamsel工具箱 v1.4.0 已就绪"}},
      {"a failed update and the client in one",
       {ev("tool:progress", progress("tp", "error", "校验失败", true)), wait(2000ms),
        ev("app:update", clientState("ready", "2.0.0")), wait(3000ms)},
       {"1 个工具更新失败，新版本 v2.0.0 已就绪"}},
      {"payloads of another shape are ignored",
       {ev("tool:progress", Json{{"toolId", 7}, {"phase", "error"}}), ev("tool:progress", nullptr),
        ev("tool:progress", Json{{"toolId", "tp"}, {"phase", "installed"}, {"auto", "yes"}}),
        ev("app:update", Json::array()), wait(5000ms)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's notifier was stopped at its end, before this replaces it.
    SetUp();  // a fresh notifier for every case (the fixture's own is replaced)
    for (const auto& s : c.steps) {
      switch (s.kind) {
        case Step::Event:
          notifier_->onEvent(s.event, s.payload);
          break;
        case Step::Wait:
          advance(s.wait);
          break;
        case Step::Front:
          notices_->cb.OnFront(s.on);
          break;
        case Step::Setting:
          // Edits the shared settings that the notifier consults, both when an event arrives and
          // when a gathered batch would be shown.
          services_.editSettings([&](config::Config& cfg) { cfg.Notifications = s.on; });
          break;
      }
    }
    EXPECT_EQ(titles(), c.titles);
    // services_ outlives SetUp, so the setting is switched back on here or it would silence the
    // next case.
    services_.editSettings([](config::Config& cfg) { cfg.Notifications = true; });
    notifier_->stop();
  }
}

// Setting the language to "en" switches the app name, the texts and the action label. The two
// automatic updates within the quiet time merge into one English notice, while the catalog's names
// stay as written.
TEST_F(NotifierTest, EnglishWhenTheUserChoseIt) {
  services_.editSettings([](config::Config& cfg) { cfg.Language = "en"; });
  notifier_->onEvent("tool:progress", progress("tp", "installed", "", true));
  notifier_->onEvent("tool:progress", progress("json", "installed", "", true));
  advance(3000ms);
  const auto shown = notices_->all();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].appName, "Tamsel Toolbox");
  EXPECT_EQ(shown[0].title, "2 tools updated");
  EXPECT_EQ(shown[0].body, "Updated: 图片压缩, JSON 格式化");
  EXPECT_EQ(shown[0].actionLabel, "Open");
}

// Each shown notice gets its own id, and a click looks up what that id was about. An id never
// shown still brings the window forward and opens the tools view with no tool.
TEST_F(NotifierTest, AClickShowsTheWindowAndTellsThePageWhere) {
  notifier_->onEvent("tool:progress", progress("new", "error", "下载失败"));
  advance(3000ms);
  notifier_->onEvent("app:update", clientState("ready", "1.3.0"));
  advance(3000ms);
  const auto shown = notices_->all();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].appName, "Tamsel工具箱");
  EXPECT_EQ(shown[0].actionLabel, "打开");
  EXPECT_NE(shown[0].id, shown[1].id);

  struct Click {
    uint64_t id;
    Json want;
  };
  for (const auto& c : {Click{shown[0].id, Json{{"view", "tools"}, {"toolId", "new"}}},
                        Click{shown[1].id, Json{{"view", "settings"}, {"toolId", ""}}},
                        Click{shown[1].id + 100, Json{{"view", "tools"}, {"toolId", ""}}}}) {
    // Cleared before each click so that exactly one ui:open is counted per activation.
    services_.events().clear();
    const int before = windowShown_.load();
    notices_->cb.OnActivated(c.id);
    // Every click calls the window-showing callback once, whatever its id.
    EXPECT_EQ(windowShown_.load(), before + 1);
    const auto opens = services_.events().eventsNamed("ui:open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].payload, c.want);
  }
}

// After stop, neither events, pumps nor clicks reach the recorder or the window callback, and the
// service is disposed exactly once.
TEST_F(NotifierTest, NothingAfterStop) {
  notifier_->onEvent("tool:progress", progress("new", "error", "x"));
  notifier_->stop();
  advance(5000ms);
  notifier_->onEvent("tool:progress", progress("new", "error", "x"));
  advance(5000ms);
  // The recorder still holds the callbacks from start, so a click can arrive even after stop.
  notices_->cb.OnActivated(1);
  EXPECT_TRUE(notices_->all().empty());
  EXPECT_EQ(windowShown_.load(), 0);
  EXPECT_EQ(notices_->disposed.load(), 1);
}

// Runs in real time: a 50ms quiet time, a 200ms longest wait and no clock given, with the
// notifier's own task doing the showing.
TEST(NotifierBackgroundTest, ItsOwnTaskShowsTheBatchWhenDue) {
  FakeServices services;
  app::Notifier notifier(
      services, [] {}, app::NotifierOptions{app::NoticeTiming{50ms, 200ms}, {}, true});
  auto notices = std::make_shared<RecordingNotices>();
  notifier.start(notices);
  notices->cb.OnFront(false);
  notifier.onEvent("tool:progress", progress("a", "error", "x"));
  notifier.onEvent("tool:progress", progress("b", "error", "y"));
  // Polls every 10ms for up to 10 seconds, which is far longer than the 50ms quiet time this
  // needs.
  const auto deadline = Clock::now() + 10s;
  while (notices->all().empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const auto shown = notices->all();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "2 个工具安装失败");  // no catalog: the ids stand for the names
  EXPECT_EQ(shown[0].body, "失败：a、b");
  // Stopped explicitly because this notifier is a local, not the fixture's.
  notifier.stop();
}

}  // namespace
}  // namespace tamsel::test
