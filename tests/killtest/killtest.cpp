// Crash safety by experiment: an App in a child process installs, updates (keeping the previous
// version or not), reinstalls, rolls back or uninstalls a tool against a loopback package server and
// is killed with SIGKILL at a seeded random instant; an App then starts on the same data folder, and
// what it finds must be consistent:
//   - state.db passes PRAGMA integrity_check;
//   - the row (if any) names a version, kept version and hold the operation could have left, and the
//     folders of both versions hold exactly their package content, start files included (never a
//     half-unpacked or half-deleted folder);
//   - no temporary or outgoing folder is left in the tools folder once start-up's clean-up ran, and
//     no other folder except a complete copy of the new version that no row names yet;
//   - a partial download in the cache is a prefix of the package, so the next fetch resumes it;
//   - the next install of the tool succeeds.
//
// TAMSEL_KILLTEST_POINTS sets the number of kill points per operation (default 5, a short run for
// the whole suite); TAMSEL_KILLTEST_SEED fixes the seed (default: drawn, and printed). Every kill
// point prints its operation, index and delay, so a failure names the run that reproduces it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/json.h"
#include "core/downloader/downloader.h"
#include "support/archive_builder.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTool = "x";

// What a package version holds: relative path -> bytes. Many small files make the unpacking and the
// removal of a folder take long enough for kill points to land inside them.
using Content = std::map<std::string, std::string>;

const char* const kVersions[] = {"1.0", "2.0", "3.0"};

Content packageContent(const std::string& version) {
  const unsigned seed = version == "1.0" ? 100u : version == "2.0" ? 900u : 500u;
  Content c;
  c["x.exe"] = "start file " + version + "\n" + patternBytes(4096, 7);
  for (int i = 0; i < 120; ++i) {
    c["lib/part-" + std::to_string(i) + ".dat"] = patternBytes(2048 + 16 * static_cast<size_t>(i), static_cast<unsigned>(i) + seed);
  }
  return c;
}

// The content of a folder on disk, or nullopt when it holds anything but regular files and folders.
std::optional<Content> folderContent(const fs::path& dir) {
  Content c;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto st = it->symlink_status(ec);
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) return std::nullopt;
    c[it->path().lexically_relative(dir).generic_string()] = readWholeFile(it->path());
  }
  if (ec) return std::nullopt;
  return c;
}

bool isLeftover(const std::string& name) {
  return name.find(".tmp-") != std::string::npos || name.find(".removing-") != std::string::npos;
}

struct ChildResult {
  int status = -1;      // exit status, or -1 when killed by a signal
  bool killed = false;  // ended by our SIGKILL
  std::vector<std::pair<int64_t, std::string>> lines;
  std::string lastStep() const { return lines.empty() ? "(nothing)" : lines.back().second; }
};

// Runs killtest_child with `args`. With a delay, sends SIGKILL that long after the child reported
// the start of its operation.
ChildResult runChild(const std::vector<std::string>& args, std::optional<std::chrono::microseconds> killAfter) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> all{TAMSEL_KILLTEST_CHILD};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("posix_spawn failed");
  }

  ChildResult result;
  std::string pending;
  bool killSent = false;
  auto readLines = [&](bool untilStart) {
    char buf[512];
    for (;;) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      bool sawStart = false;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        const size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        result.lines.emplace_back(std::stoll(line.substr(0, sp)), line.substr(sp + 1));
        if (result.lines.back().second == "op-start") sawStart = true;
      }
      if (untilStart && sawStart) return true;
    }
  };
  if (killAfter) {
    if (readLines(true)) {
      std::this_thread::sleep_for(*killAfter);
      killSent = ::kill(pid, SIGKILL) == 0;
    }
  }
  readLines(false);
  ::close(out[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.killed = killSent && WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
  return result;
}

// What the row says after a kill: the installed version ("" for no row), the kept one ("" for
// none) and the hold.
struct RowState {
  std::string version;
  std::string kept;
  bool held = false;
  bool operator==(const RowState&) const = default;
};

struct Operation {
  const char* name;
  std::vector<std::string> before;  // versions installed one after the other before the operation
  const char* target;               // version the catalog offers during the operation
  const char* command;
  std::vector<RowState> allowed;  // what the row may say after a kill
  bool keepPrevious = true;       // the setting during the whole run
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

const Operation kOperations[] = {
    {"install", {}, "1.0", "install", {{"", ""}, {"1.0", ""}}},
    {"update", {"1.0"}, "2.0", "install", {{"1.0", ""}, {"2.0", "1.0"}}},
    {"update_again", {"1.0", "2.0"}, "3.0", "install", {{"2.0", "1.0"}, {"3.0", "2.0"}}},
    {"update_keeping_nothing", {"1.0"}, "2.0", "install", {{"1.0", ""}, {"2.0", ""}}, false},
    {"reinstall", {"1.0"}, "1.0", "install", {{"1.0", ""}}},
    {"rollback", {"1.0", "2.0"}, "2.0", "rollback", {{"2.0", "1.0", false}, {"1.0", "2.0", true}}},
    {"uninstall", {"1.0"}, "1.0", "uninstall", {{"", ""}, {"1.0", ""}}},
    {"uninstall_with_kept", {"1.0", "2.0"}, "2.0", "uninstall", {{"", ""}, {"2.0", "1.0"}}},
};

// A span of the operation's timeline (microseconds after its start) that kill points are drawn from.
struct Span {
  std::string name;
  int64_t from, to;
};

struct Tally {
  int points = 0;
  int killed = 0;       // the child was still running when killed
  int orphanNew = 0;    // complete new-version folder without its row (kill between unpack and row)
  std::map<std::string, int> landedAfter;
  std::map<std::string, int> rowAfter;  // the row's version and kept version after the restart ("none")
};

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::atoi(v);
}

class KillTest : public ::testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    for (const char* v : kVersions) {
      std::vector<ArchiveEntry> entries;
      for (const auto& [name, bytes] : packageContent(v)) entries.push_back(fileEntry(name, bytes, 0644));
      const fs::path file = root_ / (std::string("pkg-") + v + ".zip");
      writeZip(file, entries, ZipMethod::Store);
      auto sha = downloader::fileSHA256(file);
      ASSERT_TRUE(sha.ok());
      packages_[v] = {file, *sha};
      serveFast(v);
    }
  }

  void serveFast(const std::string& v) {
    Route r;
    r.file = packages_[v].first;
    server_.serve("/" + v + ".zip", r);
  }
  // A package that takes a few hundred milliseconds to arrive, so that kill points land inside the
  // download as well as after it.
  void serveSlow(const std::string& v) {
    Route r;
    r.file = packages_[v].first;
    r.chunkSize = 24 * 1024;
    r.chunkDelay = std::chrono::milliseconds(15);
    server_.serve("/" + v + ".zip", r);
  }

  void writeCatalog(const std::string& version) {
    Json tool = Json::object();
    tool["id"] = kTool;
    tool["name"] = "工具 x";
    tool["version"] = version;
    tool["category"] = "file";
    tool["pkg"] = Json{{"url", server_.url("/" + version + ".zip")}, {"sha256", packages_[version].second}, {"archive", "zip"}};
    tool["launch"] = Json{{"kind", "app"}, {"entry", "x.exe"}};
    Json cat = Json::object();
    cat["Version"] = 1;
    cat["Categories"] = Json::array({Json{{"ID", "file"}, {"Name", "文件工具"}, {"Icon", "file"}, {"Order", 2}}});
    cat["Tools"] = Json::array({tool});
    writeText(data_ / "catalog.json", dumpJson(cat));
  }

  static void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // A data folder in the state the operation starts from; built once, copied for every kill point
  // (the paths in state.db name `data_`, so the copy always goes back to the same place).
  void prepareTemplate(const Operation& op) {
    fs::remove_all(data_);
    fs::create_directories(data_);
    const Json cfg{{"catalogUrl", server_.url("/catalog.json")}, {"syncOnStart", false}, {"disableAutoSync", true},
                   {"disableAppUpdate", true}, {"retry", 0}, {"keepPrevious", op.keepPrevious}};
    writeText(data_ / "config.json", dumpJson(cfg));
    for (const std::string& v : op.before) {
      writeCatalog(v);
      auto r = runChild({"install", kTool}, std::nullopt);
      ASSERT_EQ(r.status, 0) << "setting up " << op.name << " did not install " << v;
    }
    writeCatalog(op.target);
    fs::remove_all(template_);
    fs::copy(data_, template_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  void restoreTemplate() {
    fs::remove_all(data_);
    fs::copy(template_, data_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // One run of the operation without a kill: where its steps fall on the clock.
  std::vector<Span> calibrate(const Operation& op) {
    restoreTemplate();
    serveSlow(op.target);
    auto r = runChild({op.command, kTool}, std::nullopt);
    EXPECT_EQ(r.status, 0) << op.name << " without a kill failed";
    int64_t done = -1, lastExtract = -1, installed = -1, called = -1, end = 0;
    for (const auto& [t, what] : r.lines) {
      if (what == "phase done") done = t;
      if (what == "phase extracting") lastExtract = t;
      if (what == "phase installed") installed = t;
      if (what == "uninstalled" || what == "rolledback") called = t;
      if (what == "op-end") end = t;
    }
    // An uninstall or a roll-back lasts a few milliseconds; most points go inside the call.
    if (std::string(op.command) != "install")
      return {{op.command, 0, called}, {op.command, 0, called}, {"after", called, end + end / 5}};
    EXPECT_TRUE(done >= 0 && lastExtract >= done && installed >= lastExtract) << "steps not reported in order";
    return {{"download", 0, done},
            {"unpack", done, lastExtract},
            {"record and old folder", lastExtract, installed},
            {"after", installed, end + end / 5}};
  }

  // The state after the kill and a fresh start, against everything a consistent client guarantees.
  void checkConsistent(const Operation& op, Tally& tally) {
    // state.db: intact, one row at most, in a state this operation can leave.
    std::optional<std::pair<std::string, std::string>> row;   // version, folder
    std::optional<std::pair<std::string, std::string>> kept;  // kept version, its folder
    std::string entryPath, keptEntryPath;
    bool held = false;
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2((data_ / "state.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
      sqlite3_finalize(stmt);
      ASSERT_EQ(sqlite3_prepare_v2(db,
                                   "SELECT tool_id, version, install_dir, entry_path, prev_version, prev_install_dir,"
                                   " prev_entry_path, hold FROM installeds",
                                   -1, &stmt, nullptr),
                SQLITE_OK);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = [&](int i) {
          auto p = sqlite3_column_text(stmt, i);
          return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
        };
        EXPECT_EQ(text(0), kTool);
        EXPECT_FALSE(row) << "more than one row";
        row = {text(1), text(2)};
        entryPath = text(3);
        if (!text(4).empty() || !text(5).empty()) kept = {text(4), text(5)};
        keptEntryPath = text(6);
        held = sqlite3_column_int64(stmt, 7) != 0;
      }
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    }
    const RowState state{row ? row->first : "", kept ? kept->first : "", held};
    const std::string version = state.version;
    tally.rowAfter[row ? version + (kept ? " (kept " + kept->first + ")" : "") : "none"]++;
    EXPECT_NE(std::find(op.allowed.begin(), op.allowed.end(), state), op.allowed.end())
        << "row '" << version << "', kept '" << state.kept << "', held " << held << " after " << op.name;

    const fs::path tools = data_ / "tools";
    fs::path rowDir;
    if (row) {
      rowDir = row->second;
      EXPECT_EQ(rowDir, tools / (std::string(kTool) + "-" + version));
      EXPECT_TRUE(fs::is_regular_file(entryPath)) << "start file missing: " << entryPath;
      auto content = folderContent(rowDir);
      EXPECT_TRUE(content && *content == packageContent(version))
          << "the row's folder is not a complete copy of " << version << ": " << rowDir;
    }

    fs::path keptDir;
    if (kept) {
      keptDir = kept->second;
      EXPECT_EQ(keptDir, tools / (std::string(kTool) + "-" + kept->first));
      EXPECT_TRUE(fs::is_regular_file(keptEntryPath)) << "kept start file missing: " << keptEntryPath;
      auto content = folderContent(keptDir);
      EXPECT_TRUE(content && *content == packageContent(kept->first))
          << "the kept folder is not a complete copy of " << kept->first << ": " << keptDir;
    }

    // The tools folder: the row's folders, and at most a complete copy of the new version.
    std::error_code ec;
    for (fs::directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      EXPECT_FALSE(isLeftover(name)) << "leftover after start-up: " << name;
      if (it->path() == rowDir || it->path() == keptDir) continue;
      const std::string newName = std::string(kTool) + "-" + op.target;
      auto content = folderContent(it->path());
      const bool completeNew = name == newName && content && *content == packageContent(op.target) &&
                               std::string(op.command) == "install";
      EXPECT_TRUE(completeNew) << "folder without a row: " << name;
      if (completeNew) ++tally.orphanNew;
    }

    // A partial download is resumable: a prefix of the package it belongs to.
    const fs::path part = data_ / "cache" / (std::string(kTool) + ".zip.part");
    if (fs::exists(part)) {
      const std::string have = readWholeFile(part);
      const std::string full = readWholeFile(packages_[op.target].first);
      EXPECT_TRUE(have.size() <= full.size() && full.compare(0, have.size(), have) == 0)
          << ".part is not a prefix of the package (" << have.size() << " bytes)";
    }
  }

  TempDir root_;
  fs::path data_ = root_ / "data";
  fs::path template_ = root_ / "template";
  ScopedEnv dataEnv_{"VEXLO_DATA_DIR", (root_ / "data").c_str()};
  TempDir configHome_;
  ScopedEnv configHomeEnv_{"XDG_CONFIG_HOME", configHome_.path().c_str()};
  HttpServer server_;
  std::map<std::string, std::pair<fs::path, std::string>> packages_;
};

TEST_P(KillTest, StateStaysConsistentWhereverTheProcessIsKilled) {
  const Operation& op = GetParam();
  const int points = envInt("TAMSEL_KILLTEST_POINTS", 5);
  uint64_t seed = 0;
  if (const char* s = std::getenv("TAMSEL_KILLTEST_SEED"); s && *s) {
    seed = std::strtoull(s, nullptr, 10);
  } else {
    seed = std::random_device{}();
  }
  std::printf("killtest %s: seed %llu, %d kill points (TAMSEL_KILLTEST_SEED=%llu reproduces them)\n", op.name,
              static_cast<unsigned long long>(seed), points, static_cast<unsigned long long>(seed));
  std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                    static_cast<uint32_t>(std::hash<std::string>{}(op.name))};
  std::mt19937_64 rng(seq);

  prepareTemplate(op);
  if (HasFatalFailure()) return;
  const std::vector<Span> spans = calibrate(op);

  Tally tally;
  for (int i = 0; i < points; ++i) {
    // A span first, then an instant inside it: every step gets its share of kill points however
    // short it is next to the download.
    const Span& span = spans[std::uniform_int_distribution<size_t>(0, spans.size() - 1)(rng)];
    const int64_t delay = std::uniform_int_distribution<int64_t>(span.from, std::max(span.from, span.to))(rng);
    std::ostringstream where;
    where << op.name << " point " << i << " (seed " << seed << "): kill " << delay << " us after the start, in "
          << span.name;
    SCOPED_TRACE(where.str());

    restoreTemplate();
    serveSlow(op.target);
    auto killed = runChild({op.command, kTool}, std::chrono::microseconds(delay));
    ++tally.points;
    if (killed.killed) ++tally.killed;
    tally.landedAfter[killed.killed ? killed.lastStep() : "(finished)"]++;

    // A fresh start: start-up's clean-up runs, then the state must be consistent.
    auto started = runChild({"start"}, std::nullopt);
    ASSERT_EQ(started.status, 0) << "start-up after the kill failed";
    checkConsistent(op, tally);

    // And the tool can be installed again.
    serveFast(op.target);
    auto again = runChild({"install", kTool}, std::nullopt);
    EXPECT_EQ(again.status, 0) << "the next install failed";
    auto content = folderContent(data_ / "tools" / (std::string(kTool) + "-" + op.target));
    EXPECT_TRUE(content && *content == packageContent(op.target)) << "the next install left an incomplete folder";
    if (HasFailure()) {
      std::printf("  failed at %s (last step the child reported: %s)\n", where.str().c_str(), killed.lastStep().c_str());
      std::printf("  app.log:\n%s\n", readWholeFile(data_ / "logs" / "app.log").c_str());
      return;
    }
  }
  std::printf("killtest %s: %d points, %d killed while running, %d complete new folders without a row\n", op.name,
              tally.points, tally.killed, tally.orphanNew);
  for (const auto& [step, n] : tally.landedAfter) std::printf("  killed after \"%s\": %d\n", step.c_str(), n);
  for (const auto& [version, n] : tally.rowAfter) std::printf("  row after the restart: %s: %d\n", version.c_str(), n);
}

INSTANTIATE_TEST_SUITE_P(Operations, KillTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsel::test
