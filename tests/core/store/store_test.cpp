/*
 * Tests a SQLite-backed table of installed tools keyed by tool id, driven through Store's Open,
 * Upsert, Get, All, Map, Touch, Delete, modify, rewriteAll and Close. The StoreTest fixture opens
 * a fresh store inside a temporary folder before each test, and RawDb opens a second connection to
 * the same file to plant older table layouts, add triggers, hold locks or read back exactly what
 * the store wrote. The cases cover the exact table layout, growing older files without touching
 * their rows, full-row replacement, exact key matching, all-or-nothing rewrites, waiting on locks,
 * JSON keys, and concurrent counting where every update must land.
 */
#include "core/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "support/temp_dir.h"

namespace tamsel::store {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// A second, raw connection to the same file, for setting up and inspecting what the store wrote.
class RawDb {
 public:
  // This connection is separate from the store's own, so anything it writes reaches the store only
  // through the file; the store sees it on its next read.
  explicit RawDb(const fs::path& file) { sqlite3_open(file.string().c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    // A failing ASSERT_EQ returns only from exec, not from the calling test, but it still marks
    // the test failed and prints SQLite's message when one was set.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // Rows of a query, each row's columns joined by "|" (NULL shown as "<null>").
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    // EXPECT is used instead of ASSERT because this function returns a value. If prepare fails, st
    // stays null, the loop is skipped and the result is an empty vector.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        // SQLite hands back integer columns as their decimal text, so a use_count of 3 appears as
        // "3". A NULL column gives a null pointer, which becomes "<null>".
        const unsigned char* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "<null>";
      }
      out.push_back(row);
    }
    // Finalizing a null statement does nothing in SQLite, so this is fine after a failed prepare.
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

bool isStoredTime(const std::string& text) {
  // regex_match must cover the whole string, so only the bare shape "2024-05-06 07:08:09" passes;
  // a trailing zone or fraction fails.
  static const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  return std::regex_match(text, form);
}

// InstalledAt is left empty on purpose, so every Upsert of a sample fills it with the current time
// unless a test sets it.
Installed sample(std::string id) {
  Installed r;
  r.ToolID = std::move(id);
  r.Version = "1.0.0";
  r.InstallDir = "/data/tools/x-1.0.0";
  r.EntryPath = "/data/tools/x-1.0.0/x.exe";
  r.SizeBytes = 4096;
  return r;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "data" folder under the temporary folder does not exist yet. The first test shows that
    // Open creates the missing folder as well as the file.
    auto s = Store::Open(file_);
    ASSERT_TRUE(s.ok()) << s.error().message;
    store_ = std::move(s).value();
  }

  // dir_ must be declared before file_: members are built in declaration order, and file_'s
  // initializer reads dir_.
  TempDir dir_;
  fs::path file_ = dir_ / "data" / "state.db";
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, FreshFileHasTheExactTableAndNoRows) {
  EXPECT_TRUE(fs::exists(file_));
  auto all = store_->All();
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  auto map = store_->Map();
  ASSERT_TRUE(map.ok());
  EXPECT_TRUE(map->empty());

  // The store's connection is still open here, so this also shows a second reader can open the
  // file alongside it.
  RawDb raw(file_);
  // cid|name|type|notnull|dflt_value|pk
  EXPECT_EQ(raw.rows("PRAGMA table_info(installeds)"),
            (std::vector<std::string>{"0|tool_id|TEXT|0|<null>|1", "1|version|TEXT|0|<null>|0",
                                      "2|install_dir|TEXT|0|<null>|0", "3|entry_path|TEXT|0|<null>|0",
                                      "4|installed_at|TEXT|0|<null>|0", "5|last_used_at|TEXT|0|<null>|0",
                                      "6|use_count|INTEGER|0|<null>|0", "7|size_bytes|INTEGER|0|<null>|0",
                                      "8|run_path|TEXT|0|<null>|0", "9|run_path_source|TEXT|0|<null>|0",
                                      "10|hold|INTEGER|0|<null>|0", "11|prev_version|TEXT|0|<null>|0",
                                      "12|prev_install_dir|TEXT|0|<null>|0", "13|prev_entry_path|TEXT|0|<null>|0",
                                      "14|prev_size_bytes|INTEGER|0|<null>|0", "15|prev_installed_at|TEXT|0|<null>|0"}));
  // Only the primary key's own index; no further indexes, no other tables.
  EXPECT_EQ(raw.rows("SELECT type, name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"table|installeds", "index|sqlite_autoindex_installeds_1"}));
}

// An eight-column table from an older layout, with a few NULL cells. Open must append the eight
// newer columns and keep both rows readable.
TEST(StoreOpenTest, LegacyTableGainsMissingColumnsAndKeepsRows) {
  TempDir dir;
  fs::path file = dir / "state.db";
  {
    RawDb raw(file);
    raw.exec(
        "CREATE TABLE installeds (tool_id text, version text, install_dir text, entry_path text, installed_at text,"
        " last_used_at text, use_count integer, size_bytes integer, PRIMARY KEY (tool_id))");
    raw.exec(
        "INSERT INTO installeds VALUES ('a', '2.0', '/t/a-2.0', '/t/a-2.0/a.exe', '2024-05-06 07:08:09',"
        " NULL, 3, NULL)");
    // Every column of 'b' except tool_id is NULL, which checks how NULL reads back for each field
    // type.
    raw.exec("INSERT INTO installeds (tool_id) VALUES ('b')");
  }
  auto s = Store::Open(file);
  ASSERT_TRUE(s.ok()) << s.error().message;
  auto map = (*s)->Map();
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map->size(), 2u);
  Installed a = map->at("a");
  EXPECT_EQ(a.Version, "2.0");
  EXPECT_EQ(a.InstalledAt, "2024-05-06 07:08:09");
  EXPECT_EQ(a.UseCount, 3);
  EXPECT_EQ(a.LastUsedAt, "");
  EXPECT_EQ(a.SizeBytes, 0);
  EXPECT_EQ(a.RunPath, "");
  EXPECT_EQ(a.RunPathSource, "");
  Installed b;
  b.ToolID = "b";
  // Installed equality compares every field, so this proves each NULL column became "" or 0 and
  // Hold became false.
  EXPECT_EQ(map->at("b"), b) << "a row of NULLs reads as empty text and zeros";

  RawDb raw(file);
  // The added columns come after the old ones, in the same order as in a freshly created table.
  EXPECT_EQ(raw.rows("SELECT name FROM pragma_table_info('installeds') WHERE cid >= 8"),
            (std::vector<std::string>{"run_path", "run_path_source", "hold", "prev_version", "prev_install_dir",
                                      "prev_entry_path", "prev_size_bytes", "prev_installed_at"}));
  // Added columns are not backfilled in the file; they stay NULL, and only the read maps NULL to
  // "".
  EXPECT_EQ(raw.rows("SELECT run_path FROM installeds WHERE tool_id = 'a'"), (std::vector<std::string>{"<null>"}));

  // Opening an up-to-date file again changes nothing.
  (*s)->Close().ok();
  // Reopening a file whose table is already complete must succeed and leave the rows as they are.
  auto again = Store::Open(file);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ((*again)->All()->size(), 2u);
}

// A state.db as the client wrote it before a tool could be held or keep its previous version: the
// ten-column table exactly as that client created it, rows written the way it wrote them.
TEST(StoreOpenTest, TenColumnFileFromTheEarlierClientOpensAndKeepsEveryRow) {
  TempDir dir;
  fs::path file = dir / "state.db";
  {
    RawDb raw(file);
    raw.exec(
        "CREATE TABLE IF NOT EXISTS `installeds` (`tool_id` text,`version` text,`install_dir` text,"
        "`entry_path` text,`installed_at` text,`last_used_at` text,`use_count` integer,`size_bytes` integer,"
        "`run_path` text,`run_path_source` text,PRIMARY KEY (`tool_id`))");
    raw.exec(
        "INSERT INTO installeds VALUES ('hasher', '1.2.0', '/d/tools/hasher-1.2.0', '/d/tools/hasher-1.2.0/h.exe',"
        " '2025-03-04 05:06:07', '2025-03-05 10:00:00', 12, 40960, '', '')");
    raw.exec(
        "INSERT INTO installeds VALUES ('notes', '1.0', 'C:/Program Files/Notes', 'C:/t/notes-1.0/setup.exe',"
        " '2025-01-01 00:00:00', '', 0, 0, 'C:/Program Files/Notes/notes.exe', '注册表卸载项')");
    raw.exec("INSERT INTO installeds (tool_id, version) VALUES ('bare', '0.1')");
  }
  std::vector<std::string> before;
  {
    RawDb raw(file);
    // A snapshot of every row taken before the store ever opens the file, to compare the original
    // ten columns byte for byte afterwards.
    before = raw.rows("SELECT * FROM installeds ORDER BY tool_id");
  }

  auto s = Store::Open(file);
  ASSERT_TRUE(s.ok()) << s.error().message;
  auto map = (*s)->Map();
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map->size(), 3u);
  const Installed hasher = map->at("hasher");
  EXPECT_EQ(hasher.Version, "1.2.0");
  EXPECT_EQ(hasher.InstallDir, "/d/tools/hasher-1.2.0");
  EXPECT_EQ(hasher.EntryPath, "/d/tools/hasher-1.2.0/h.exe");
  EXPECT_EQ(hasher.InstalledAt, "2025-03-04 05:06:07");
  EXPECT_EQ(hasher.LastUsedAt, "2025-03-05 10:00:00");
  EXPECT_EQ(hasher.UseCount, 12);
  EXPECT_EQ(hasher.SizeBytes, 40960);
  EXPECT_EQ(map->at("notes").RunPath, "C:/Program Files/Notes/notes.exe");
  EXPECT_EQ(map->at("notes").RunPathSource, "注册表卸载项");
  // Each row, including 'bare', must read the six added fields as their empty defaults.
  for (const auto& [id, row] : *map) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(row.Hold) << "nothing was held before";
    EXPECT_EQ(row.PrevVersion, "");
    EXPECT_EQ(row.PrevInstallDir, "");
    EXPECT_EQ(row.PrevEntryPath, "");
    EXPECT_EQ(row.PrevSizeBytes, 0);
    EXPECT_EQ(row.PrevInstalledAt, "");
  }

  {
    RawDb raw(file);
    // The earlier ten columns hold exactly what they held; the new ones follow them, empty.
    std::vector<std::string> firstTen;
    for (const auto& row : raw.rows("SELECT * FROM installeds ORDER BY tool_id")) {
      size_t cut = 0;
      // After ten passes, cut points at the tenth "|", the one between run_path_source and hold.
      // For "bare|0.1|<null>|...|<null>|<null>|...", cut ends right after the tenth column. If a
      // row had fewer bars, cut becomes npos and substr keeps the whole row.
      for (int bars = 0; bars < 10 && cut != std::string::npos; ++bars) cut = row.find('|', cut + (bars ? 1 : 0));
      firstTen.push_back(row.substr(0, cut));
    }
    // The text of the first ten columns is unchanged, so opening added columns without rewriting
    // any old value.
    EXPECT_EQ(firstTen, before);
    EXPECT_EQ(raw.rows("SELECT name FROM pragma_table_info('installeds') WHERE cid >= 10"),
              (std::vector<std::string>{"hold", "prev_version", "prev_install_dir", "prev_entry_path", "prev_size_bytes",
                                        "prev_installed_at"}));
  }

  // The new fields are written and read back, and a second open changes nothing.
  Installed held = hasher;
  held.Hold = true;
  held.PrevVersion = "1.1.0";
  held.PrevInstallDir = "/d/tools/hasher-1.1.0";
  held.PrevEntryPath = "/d/tools/hasher-1.1.0/h.exe";
  held.PrevSizeBytes = 2048;
  held.PrevInstalledAt = "2024-12-01 08:00:00";
  // Writing all six newer fields, then reopening, shows they are stored in their own columns
  // rather than only kept in memory.
  ASSERT_TRUE((*s)->Upsert(held).ok());
  (void)(*s)->Close();
  auto again = Store::Open(file);
  ASSERT_TRUE(again.ok()) << again.error().message;
  auto reread = (*again)->Get("hasher");
  ASSERT_TRUE(reread.ok()) << reread.error().message;
  EXPECT_EQ(*reread, held);
  EXPECT_EQ((*again)->All()->size(), 3u);
}

TEST(StoreOpenTest, FailuresAreReturned) {
  TempDir dir;
  dir.write("blocker", "a file where a folder should be");
  // A parent path that is a regular file cannot be turned into a folder, so Open must report an
  // error rather than crash.
  auto underFile = Store::Open(dir / "blocker" / "state.db");
  EXPECT_FALSE(underFile.ok());

  // 4096 bytes that lack SQLite's header. Open returns SQLite's own message and must not replace
  // or rewrite the file.
  dir.write("notdb/state.db", std::string(4096, 'x'));
  auto garbage = Store::Open(dir / "notdb" / "state.db");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().message, "file is not a database");
  EXPECT_EQ(dir.read("notdb/state.db"), std::string(4096, 'x')) << "a file that is not ours is left alone";
}

TEST_F(StoreTest, UpsertFillsEmptyInstalledAtAndKeepsAGivenOne) {
  Installed rec = sample("x");
  ASSERT_TRUE(store_->Upsert(rec).ok());
  // Upsert takes the record by reference and writes the filled-in time back into it, so the
  // caller's copy matches the stored row.
  EXPECT_TRUE(isStoredTime(rec.InstalledAt)) << "the caller's record is filled in: " << rec.InstalledAt;
  EXPECT_EQ(store_->Get("x")->InstalledAt, rec.InstalledAt);

  // A non-empty InstalledAt is stored as given, not replaced with the current time.
  rec.InstalledAt = "2020-01-02 03:04:05";
  rec.Version = "1.1.0";
  ASSERT_TRUE(store_->Upsert(rec).ok());
  auto got = store_->Get("x");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, rec);
}

// Upsert replaces the whole row rather than merging fields, so a record built from scratch wipes
// the counters, paths and run path of the old one.
TEST_F(StoreTest, UpsertReplacesTheWholeRowEmptyValuesIncluded) {
  Installed old = sample("x");
  old.UseCount = 7;
  old.LastUsedAt = "2024-01-01 10:00:00";
  old.RunPath = "/opt/x/x";
  old.RunPathSource = "手动指定";
  old.InstalledAt = "2024-01-01 09:00:00";
  ASSERT_TRUE(store_->Upsert(old).ok());

  // What the install flow writes: a freshly built record.
  Installed fresh;
  fresh.ToolID = "x";
  fresh.Version = "2.0.0";
  ASSERT_TRUE(store_->Upsert(fresh).ok());

  auto got = store_->Get("x");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->UseCount, 0);
  EXPECT_EQ(got->LastUsedAt, "");
  EXPECT_EQ(got->RunPath, "");
  EXPECT_EQ(got->RunPathSource, "");
  EXPECT_EQ(got->InstallDir, "");
  EXPECT_EQ(got->SizeBytes, 0);
  EXPECT_EQ(got->Version, "2.0.0");
  // The fresh record's InstalledAt was empty, so it gets the current time instead of keeping the
  // old row's value.
  EXPECT_NE(got->InstalledAt, "2024-01-01 09:00:00");
  EXPECT_EQ(store_->All()->size(), 1u);
}

// An empty tool id is an ordinary key: Upsert stores it and Get("") finds it.
TEST_F(StoreTest, EmptyToolIdInsertsANewRow) {
  Installed rec;
  rec.Version = "1";
  ASSERT_TRUE(store_->Upsert(rec).ok());
  auto got = store_->Get("");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Version, "1");
}

// Touch adds one to use_count (4 becomes 5) and sets LastUsedAt to the current time; every other
// field, InstalledAt included, stays as it was.
TEST_F(StoreTest, TouchCountsAUseAndKeepsTheRest) {
  Installed rec = sample("x");
  rec.InstalledAt = "2024-01-01 09:00:00";
  rec.UseCount = 4;
  ASSERT_TRUE(store_->Upsert(rec).ok());

  ASSERT_TRUE(store_->Touch("x").ok());
  auto got = store_->Get("x");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->UseCount, 5);
  EXPECT_TRUE(isStoredTime(got->LastUsedAt)) << got->LastUsedAt;
  Installed expected = rec;
  expected.UseCount = 5;
  expected.LastUsedAt = got->LastUsedAt;
  EXPECT_EQ(*got, expected) << "InstalledAt and every other column stay as read";
}

TEST_F(StoreTest, MissingRows) {
  // Touch does not insert a row: a missing id gives an error and the table stays empty.
  auto touched = store_->Touch("nope");
  ASSERT_FALSE(touched.ok());
  EXPECT_EQ(touched.error().message, kNotFound);
  EXPECT_TRUE(store_->All()->empty()) << "Touch of a missing row creates nothing";

  // Deleting a missing id counts as success.
  EXPECT_TRUE(store_->Delete("nope").ok());

  auto got = store_->Get("nope");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "record not found");
}

TEST_F(StoreTest, DeleteRemovesOnlyThatRow) {
  for (const char* id : {"a", "b"}) {
    Installed r = sample(id);
    ASSERT_TRUE(store_->Upsert(r).ok());
  }
  ASSERT_TRUE(store_->Delete("a").ok());
  EXPECT_FALSE(store_->Get("a").ok());
  EXPECT_TRUE(store_->Get("b").ok());
}

TEST_F(StoreTest, KeysCompareExactlyAndAreBoundNotSpliced) {
  // The ids include quote characters and SQL-like text. They only round-trip if the store passes
  // keys as bound parameters instead of pasting them into the query text.
  const std::string stored[] = {"Tool", "o'brien", "x\" OR 1=1 --", "工具"};
  for (const auto& id : stored) {
    Installed r = sample(id);
    ASSERT_TRUE(store_->Upsert(r).ok()) << id;
  }
  struct Case {
    std::string id;
    bool found;
  };
  // Matching is exact and byte-wise: a change of case or a trailing space finds nothing.
  const Case cases[] = {
      {"Tool", true},    {"tool", false},         {"TOOL", false},        {"Tool ", false},
      {"o'brien", true}, {"x\" OR 1=1 --", true}, {"' OR '1'='1", false}, {"工具", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = store_->Get(c.id);
    EXPECT_EQ(got.ok(), c.found);
    if (got.ok()) {
      EXPECT_EQ(got->ToolID, c.id);
    }
  }
  // This id looks like a condition that is always true. As a bound value it matches no row, so all
  // four rows survive.
  ASSERT_TRUE(store_->Delete("' OR '1'='1").ok());
  EXPECT_EQ(store_->All()->size(), 4u);
  EXPECT_EQ(store_->Map()->count("o'brien"), 1u);
}

TEST_F(StoreTest, ModifyReadsChangesAndWritesOneTool) {
  Installed rec = sample("x");
  rec.UseCount = 3;
  ASSERT_TRUE(store_->Upsert(rec).ok());

  bool sawFound = false;
  // modify hands the callback the current row and whether it was found; returning true writes the
  // changed row back.
  ASSERT_TRUE(store_
                  ->modify("x",
                           [&](Installed& row, bool found) {
                             sawFound = found;
                             row.RunPath = "/opt/x/x";
                             return true;
                           })
                  .ok());
  EXPECT_TRUE(sawFound);
  auto got = store_->Get("x");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->RunPath, "/opt/x/x");
  EXPECT_EQ(got->UseCount, 3) << "fields the change left alone survive";

  // No row: the change starts from an empty record carrying the id.
  ASSERT_TRUE(store_
                  ->modify("y",
                           [&](Installed& row, bool found) {
                             sawFound = found;
                             Installed empty;
                             empty.ToolID = "y";
                             // With no stored row, the callback gets a default record with only
                             // ToolID set.
                             EXPECT_EQ(row, empty);
                             row.EntryPath = "/opt/y/y";
                             return true;
                           })
                  .ok());
  EXPECT_FALSE(sawFound);
  got = store_->Get("y");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->EntryPath, "/opt/y/y");
  // A record written by modify goes through the same fill as Upsert, so its empty InstalledAt gets
  // the current time.
  EXPECT_TRUE(isStoredTime(got->InstalledAt));

  // Declining writes nothing.
  ASSERT_TRUE(store_
                  ->modify("z",
                           [](Installed& row, bool) {
                             row.Version = "9";
                             // Returning false means nothing is written, not even an empty row for
                             // "z".
                             return false;
                           })
                  .ok());
  EXPECT_FALSE(store_->Get("z").ok());
}

TEST_F(StoreTest, RewriteAllStoresEveryChangedRowOrNone) {
  for (const char* id : {"a", "b", "c"}) {
    Installed rec = sample(id);
    rec.UseCount = 2;
    ASSERT_TRUE(store_->Upsert(rec).ok());
  }
  // The callback decides per row: true writes the changed row, false leaves that row alone.
  auto moveRow = [](Installed& row) {
    if (row.ToolID == "c") return false;
    row.InstallDir = "/moved/tools/" + row.ToolID;
    row.EntryPath = "/moved/tools/" + row.ToolID + "/x.exe";
    return true;
  };

  // A row that cannot be written (another program's rule refuses it) takes the others back with it.
  RawDb raw(file_);
  // The trigger belongs to the other connection's file state and aborts any update of 'b'.
  // rewriteAll must then roll back the rows it already changed.
  raw.exec("CREATE TRIGGER refuse BEFORE UPDATE ON installeds WHEN NEW.tool_id = 'b' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto st = store_->rewriteAll(moveRow);
  ASSERT_FALSE(st.ok());
  // The status carries the message raised by the trigger unchanged.
  EXPECT_EQ(st.error().message, "refused");
  // 'a' was moved before 'b' failed, yet it also keeps its old folder: all writes happen in one
  // transaction or not at all.
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(store_->Get(id)->InstallDir, "/data/tools/x-1.0.0") << id;
  // The store still writes afterwards: no transaction was left open.
  ASSERT_TRUE(store_->Touch("c").ok());

  raw.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(store_->rewriteAll(moveRow).ok());
  for (const char* id : {"a", "b"}) {
    auto row = store_->Get(id);
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(row->InstallDir, std::string("/moved/tools/") + id);
    EXPECT_EQ(row->UseCount, 2) << "fields the change left alone survive";
  }
  EXPECT_EQ(store_->Get("c")->InstallDir, "/data/tools/x-1.0.0");
  // 2 from setup plus 1 from the Touch above; the second rewrite skipped 'c', so the Touch
  // survives.
  EXPECT_EQ(store_->Get("c")->UseCount, 3);
}

TEST_F(StoreTest, ClosedStoreRefusesCalls) {
  ASSERT_TRUE(store_->Close().ok());
  // After Close, calls return an error instead of using a freed connection.
  EXPECT_EQ(store_->All().error().message, "database is closed");
  Installed rec = sample("x");
  EXPECT_FALSE(store_->Upsert(rec).ok());
  EXPECT_FALSE(store_->Touch("x").ok());
  EXPECT_TRUE(store_->Close().ok()) << "closing twice is harmless";
}

TEST_F(StoreTest, WriteWaitsForAnotherConnectionsLock) {
  RawDb other(file_);
  // An exclusive lock on the other connection blocks every write from the store until COMMIT.
  other.exec("BEGIN EXCLUSIVE");
  // The other connection lets go after 300 ms; without a busy time-out the write would fail at once
  // with "database is locked".
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  Installed rec = sample("x");
  Status st = store_->Upsert(rec);
  // Join before asserting so the release thread has finished and 'other' is no longer in use.
  release.join();
  EXPECT_TRUE(st.ok()) << st.error().message;
  EXPECT_TRUE(store_->Get("x").ok());
}

TEST(InstalledJsonTest, KeysAndRoundTrip) {
  Installed r = sample("x");
  r.InstalledAt = "2024-01-01 09:00:00";
  r.UseCount = 2;
  r.RunPath = "/opt/x";
  r.RunPathSource = "自动定位";
  r.Hold = true;
  r.PrevVersion = "0.9.0";
  r.PrevInstallDir = "/data/tools/x-0.9.0";
  r.PrevSizeBytes = 1024;
  Json j = r.toJson();
  std::vector<std::string> keys;
  // The keys are checked in this order, and the empty prevEntryPath and prevInstalledAt still
  // appear, so every field is always written.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"toolId", "version", "installDir", "entryPath", "installedAt", "lastUsedAt",
                                            "useCount", "sizeBytes", "runPath", "runPathSource", "hold", "prevVersion",
                                            "prevInstallDir", "prevEntryPath", "prevSizeBytes", "prevInstalledAt"}));
  // fromJson must rebuild an equal record, including Hold and the prev fields.
  EXPECT_EQ(Installed::fromJson(j), r);
}

// Many threads counting uses of the same tools: every Touch must land, so the final counts are exact.
// Readers run alongside. Run under ThreadSanitizer by the tsan preset.
TEST_F(StoreTest, ConcurrentTouchesAllCount) {
  constexpr int kThreads = 8;
  constexpr int kTouches = 40;
  for (const char* id : {"a", "b"}) {
    Installed r = sample(id);
    ASSERT_TRUE(store_->Upsert(r).ok());
  }
  std::mutex failuresMu;
  std::vector<std::string> failures;
  auto check = [&](const Status& st) {
    if (st.ok()) return;
    std::lock_guard lock(failuresMu);
    failures.push_back(st.error().message);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Odd-numbered threads count "a" and even ones count "b", four threads each with kThreads =
      // 8.
      const char* id = t % 2 ? "a" : "b";
      for (int i = 0; i < kTouches; ++i) {
        check(store_->Touch(id));
        // Reads at i = 0, 10, 20 and 30, so four Map calls per thread run alongside the writes.
        if (i % 10 == 0) {
          auto map = store_->Map();
          // The map's error is turned into a Status so read failures are collected in the same way
          // as write failures.
          check(map.ok() ? okStatus() : Status(map.error()));
        }
      }
    });
  }
  // A caller's own read-then-write, interleaved with the touches.
  threads.emplace_back([&] {
    for (int i = 0; i < kTouches; ++i) {
      // Reading and then writing inside modify must not interleave with Touch; otherwise a touch
      // between the read and the write would be overwritten and lost.
      Status st = store_->modify("a", [](Installed& row, bool) {
        row.UseCount += 1;
        return true;
      });
      check(st);
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  // "a" gets 4 threads × 40 touches = 160, plus 40 modify increments, giving 200. "b" gets only
  // the 160 touches.
  EXPECT_EQ(store_->Get("a")->UseCount, kThreads / 2 * kTouches + kTouches);
  EXPECT_EQ(store_->Get("b")->UseCount, kThreads / 2 * kTouches);
}

// A write waits for a running read-modify-write, so the latter cannot overwrite it with what it
// read before.
TEST_F(StoreTest, TouchWaitsForARunningModify) {
  Installed r = sample("x");
  ASSERT_TRUE(store_->Upsert(r).ok());
  std::atomic<bool> inChange{false};
  std::atomic<bool> release{false};
  std::thread modifier([&] {
    (void)store_->modify("x", [&](Installed& row, bool) {
      inChange = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      row.UseCount = 100;
      return true;
    });
  });
  while (!inChange) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread toucher([&] { EXPECT_TRUE(store_->Touch("x").ok()); });
  // Give the Touch time to reach the lock; if it is slower the outcome is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release = true;
  modifier.join();
  toucher.join();
  // The modify writes 100 first and the waiting Touch then adds one, giving 101. Had the Touch
  // gone in between, the result would be 100.
  EXPECT_EQ(store_->Get("x")->UseCount, 101);
}

}  // namespace
}  // namespace tamsel::store
