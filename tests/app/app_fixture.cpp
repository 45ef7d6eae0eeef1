/*
 * Prepares the test data directory and starts an App against it. start writes catalog.json and
 * merges config.json, then creates a new FakeShell and App, installs the test hooks and runs
 * startup. The other helpers serve zipped packages from the loopback server, put a tool into the
 * running catalog, and read back recorded events and the log file. Those that read app_ or shell_
 * need start to have run first. TearDown waits for background tasks before Shutdown.
 */
#include "app_fixture.h"

#include "core/catalog/catalog.h"
#include "core/catalog/codec.h"
#include "core/common/log.h"
#include "core/downloader/downloader.h"
#include "support/fake_uninstall.h"

namespace tamsel::test {
namespace fs = std::filesystem;

// Keys in launchExtra are copied after kind and entry, so they override them; for example
// {"kind":"installer"} replaces "app". The category "file" is the one category that start writes.
Json toolJson(const std::string& id, const std::string& version, const std::string& url, const std::string& sha,
              const std::string& entry, Json launchExtra) {
  Json launch = Json::object();
  launch["kind"] = "app";
  launch["entry"] = entry;
  for (auto it = launchExtra.begin(); it != launchExtra.end(); ++it) launch[it.key()] = it.value();
  Json t = Json::object();
  t["id"] = id;
  t["name"] = "工具 " + id;
  t["version"] = version;
  t["category"] = "file";
  t["pkg"] = Json{{"url", url}, {"sha256", sha}, {"archive", "zip"}};
  t["launch"] = launch;
  return t;
}

// Fills only missing keys and keeps present values: {"ID":"a","Running":true} gains UseCount 0 and
// the rest, but stays Running true. Installed is not among the defaults.
Json withViewDefaults(Json views) {
  static const Json defaults = {
      {"Name", ""},        {"Version", ""},     {"Category", ""},   {"Desc", ""},          {"Tags", nullptr},
      {"Icon", ""},        {"IconKind", ""},    {"IconColor", ""},  {"Author", ""},        {"Pkg", nullptr},
      {"Launch", nullptr}, {"InstalledVersion", ""}, {"Running", false}, {"HasUpdate", false}, {"InstallDir", ""},
      {"UseCount", 0},     {"SizeOnDisk", 0},   {"ProgramPath", ""}, {"ProgramSource", ""}, {"NeedLocate", false},
      {"Held", false},     {"PreviousVersion", ""}, {"PreviousSize", 0}};
  for (Json& v : views) {
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
      if (!v.contains(it.key())) v[it.key()] = it.value();
    }
  }
  return views;
}

// The catalog gets the single category "file", which matches the toolJson entries.
void AppFixture::start(const std::vector<Json>& tools, bool withTray, bool trayReady) {
  Json cat = Json::object();
  cat["Version"] = 1;
  cat["Categories"] = Json::array({Json{{"ID", "file"}, {"Name", "文件工具"}, {"Icon", "file"}, {"Order", 2}}});
  cat["Tools"] = tools;
  dir_.write("catalog.json", dumpJson(cat));
  // A config.json the test wrote itself keeps its keys; the sync defaults fill the others.
  Json cfg = Json::object();
  // A config.json that fails to parse, or is not an object, is replaced by the defaults alone.
  if (fs::exists(dir_ / "config.json")) {
    if (auto parsed = parseJson(dir_.read("config.json")); parsed && parsed->is_object()) cfg = *parsed;
  }
  // The client update's start-up check would fetch the catalog too; tests that want it switch it on.
  const Json defaults{{"catalogUrl", server_.url("/catalog.json")}, {"syncOnStart", false}, {"disableAutoSync", true},
                      {"disableAppUpdate", true}};
  // Precedence: keys the test wrote to the file stay, these defaults fill only what is missing,
  // and settings_ then overwrites any key. For example, a file with {"syncOnStart":true} keeps
  // true unless settings_ sets it.
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    if (!cfg.contains(it.key())) cfg[it.key()] = it.value();
  for (auto it = settings_.begin(); it != settings_.end(); ++it) cfg[it.key()] = it.value();
  dir_.write("config.json", dumpJson(cfg));
  // Each start makes a new shell and App, so a test that starts several times sees only the latest
  // run's events.
  shell_ = std::make_unique<FakeShell>(withTray, trayReady);
  app_ = std::make_unique<app::App>();
  app_->setBackgroundOptions(syncOptions_, autoOptions_);
  // A forced exit only bumps the counter instead of ending the test binary, and tests check it
  // through exits_.
  app_->setExitProcess([this](int) { ++exits_; });
  // Program searches never walk this machine's own folders or read its application entries.
  app_->locator().setSearchPlaces({{(dir_ / "search-roots").string()}, std::make_shared<FakeUninstallSource>()});
  // The hook runs after the search places are set, so a test can replace them again.
  if (beforeStartup_) beforeStartup_(*app_);
  app_->startup(*shell_);
}

// Waiting for tasks before Shutdown keeps background work from outliving the App.
// setLogger(nullptr) runs even when start never ran.
void AppFixture::TearDown() {
  if (app_) {
    app_->waitForTasks();
    app_->Shutdown();
    app_.reset();
  }
  setLogger(nullptr);
}

// The sha256 is empty when hashing fails, so a test then gets a digest that no download can match.
std::pair<std::string, std::string> AppFixture::servePackage(const std::string& name,
                                                            const std::vector<ArchiveEntry>& entries) {
  auto file = dir_ / ("pkg-" + name);
  writeZip(file, entries);
  Route route;
  route.file = file;
  server_.serve("/" + name, route);
  auto sha = downloader::fileSHA256(file);
  return {server_.url("/" + name), sha.ok() ? *sha : ""};
}

// A failed ASSERT here returns only from offer; the calling test goes on. The second argument to
// parseCatalog is passed as it stands.
void AppFixture::offer(const Json& tool) {
  auto content = catalog::parseCatalog(dumpJson(Json{{"Tools", Json::array({tool})}}), 1);
  ASSERT_TRUE(content.ok()) << content.error().message;
  ASSERT_TRUE(app_->services().catalog()->Upsert(content->Tools->at(0)).ok());
}

// Keeps the recorded order and skips progress events of other tools.
std::vector<std::pair<std::string, std::string>> AppFixture::phases(const std::string& id) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : shell_->eventsNamed("tool:progress"))
    if (e.payload["toolId"] == id) out.emplace_back(e.payload["phase"], e.payload["message"]);
  return out;
}

// A progress event with phase "done" is listed as "progress:done"; other events keep their name.
std::vector<std::string> AppFixture::eventNames() const {
  std::vector<std::string> out;
  for (const auto& e : shell_->events())
    out.push_back(e.name == "tool:progress" ? "progress:" + e.payload["phase"].get<std::string>() : e.name);
  return out;
}

// The predicate is run over the whole recorded list each time, and the result is whatever
// FakeShell::waitFor reports.
bool AppFixture::waitForPhase(const std::string& id, const std::string& phase) {
  return shell_->waitFor([&](const std::vector<RecordedEvent>& events) {
    for (const auto& e : events)
      if (e.name == "tool:progress" && e.payload["toolId"] == id && e.payload["phase"] == phase) return true;
    return false;
  });
}

std::string AppFixture::logText() const { return dir_.read("logs/app.log"); }

}  // namespace tamsel::test
