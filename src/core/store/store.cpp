/*
 * Keeps installed-tool rows in one SQLite table behind a pool of connections and a reader-writer
 * lock. Open creates the folder, opens a first connection, and runs migrate, which creates the
 * table and adds any columns from kColumns that it lacks. Each public call takes rw_, shared for
 * reads and exclusive for writes, then borrows a connection through Conn (acquire/release) and
 * runs Stmt objects filled by bindRow and read back by rowFrom. The column order of kColumns, the
 * SELECT list, the rowFrom indices and the bindRow parameter numbers must stay in step. writeRow
 * tries an UPDATE first and falls back to an insert-or-update.
 */
#include "core/store/store.h"

#include <sqlite3.h>

#include <chrono>

#include "core/common/atomic_file.h"
#include "core/common/timefmt.h"

namespace tamsel::store {
namespace {

// How long a connection waits for a lock another connection holds before a statement fails as
// busy.
constexpr int kBusyTimeoutMs = 5000;
// Connections kept open between calls; more are opened when more threads are busy at once.
constexpr size_t kMaxIdle = 4;

struct Column {
  const char* name;
  const char* type;
};

// The table's columns in their stored order.
constexpr Column kColumns[] = {
    {"tool_id", "text"},           {"version", "text"},         {"install_dir", "text"},
    {"entry_path", "text"},        {"installed_at", "text"},    {"last_used_at", "text"},
    {"use_count", "integer"},      {"size_bytes", "integer"},   {"run_path", "text"},
    {"run_path_source", "text"},   {"hold", "integer"},         {"prev_version", "text"},
    {"prev_install_dir", "text"},  {"prev_entry_path", "text"}, {"prev_size_bytes", "integer"},
    {"prev_installed_at", "text"},
};

// IF NOT EXISTS makes this a no-op on an existing file. tool_id is the primary key that ON
// CONFLICT relies on.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS `installeds` (`tool_id` text,`version` text,`install_dir` text,"
    "`entry_path` text,`installed_at` text,`last_used_at` text,`use_count` integer,`size_bytes` integer,"
    "`run_path` text,`run_path_source` text,`hold` integer,`prev_version` text,`prev_install_dir` text,"
    "`prev_entry_path` text,`prev_size_bytes` integer,`prev_installed_at` text,PRIMARY KEY (`tool_id`))";

// The order here fixes the column indices 0 to 15 that rowFrom reads.
#define TAMSEL_ROW_COLUMNS                                                                          \
  "tool_id,version,install_dir,entry_path,installed_at,last_used_at,use_count,size_bytes,run_path," \
  "run_path_source,hold,prev_version,prev_install_dir,prev_entry_path,prev_size_bytes,prev_installed_at"
constexpr const char* kSelectAll = "SELECT " TAMSEL_ROW_COLUMNS " FROM installeds";
constexpr const char* kSelectOne = "SELECT " TAMSEL_ROW_COLUMNS " FROM installeds WHERE tool_id = ? LIMIT 1";
#undef TAMSEL_ROW_COLUMNS
// Parameters 1-15 are the columns after tool_id, 16 the key.
constexpr const char* kUpdate =
    "UPDATE installeds SET version=?1,install_dir=?2,entry_path=?3,installed_at=?4,last_used_at=?5,"
    "use_count=?6,size_bytes=?7,run_path=?8,run_path_source=?9,hold=?10,prev_version=?11,prev_install_dir=?12,"
    "prev_entry_path=?13,prev_size_bytes=?14,prev_installed_at=?15 WHERE tool_id = ?16";
// tool_id comes last as ?16, so the same bindRow fills both the UPDATE and the INSERT.
#define TAMSEL_INSERT_ROW                                                                                  \
  "INSERT INTO installeds (version,install_dir,entry_path,installed_at,last_used_at,use_count,size_bytes," \
  "run_path,run_path_source,hold,prev_version,prev_install_dir,prev_entry_path,prev_size_bytes,"           \
  "prev_installed_at,tool_id) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)"
// Has no conflict clause, so inserting a key that already exists fails with SQLite's constraint
// error.
constexpr const char* kInsert = TAMSEL_INSERT_ROW;
constexpr const char* kInsertOrReplace = TAMSEL_INSERT_ROW
    " ON CONFLICT(tool_id) DO UPDATE SET "
    "version=excluded.version,install_dir=excluded.install_dir,entry_path=excluded.entry_path,"
    "installed_at=excluded.installed_at,last_used_at=excluded.last_used_at,use_count=excluded.use_count,"
    "size_bytes=excluded.size_bytes,run_path=excluded.run_path,run_path_source=excluded.run_path_source,"
    "hold=excluded.hold,prev_version=excluded.prev_version,prev_install_dir=excluded.prev_install_dir,"
    "prev_entry_path=excluded.prev_entry_path,prev_size_bytes=excluded.prev_size_bytes,"
    "prev_installed_at=excluded.prev_installed_at";
#undef TAMSEL_INSERT_ROW
// Deleting a key that has no row changes nothing and still succeeds.
constexpr const char* kDelete = "DELETE FROM installeds WHERE tool_id = ?";

// A null handle only happens when sqlite3_open_v2 could not allocate one.
Error dbError(sqlite3* db) { return Error{db ? sqlite3_errmsg(db) : "out of memory"}; }

// A prepared statement that finalises itself.
class Stmt {
 public:
  // A failed prepare is remembered in rc_. Callers check ok() before stepping, and finalising a
  // null statement does nothing.
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return stmt_; }

  void bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, int64_t value) { sqlite3_bind_int64(stmt_, i, value); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// A NULL column gives a null pointer and reads as empty text. The text is fetched before its byte
// count, as SQLite requires, and the byte count keeps embedded zero bytes.
std::string columnText(sqlite3_stmt* s, int i) {
  const unsigned char* text = sqlite3_column_text(s, i);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

Installed rowFrom(sqlite3_stmt* s) {
  Installed r;
  r.ToolID = columnText(s, 0);
  r.Version = columnText(s, 1);
  r.InstallDir = columnText(s, 2);
  r.EntryPath = columnText(s, 3);
  r.InstalledAt = columnText(s, 4);
  r.LastUsedAt = columnText(s, 5);
  r.UseCount = sqlite3_column_int64(s, 6);  // NULL reads as 0
  r.SizeBytes = sqlite3_column_int64(s, 7);
  r.RunPath = columnText(s, 8);
  r.RunPathSource = columnText(s, 9);
  r.Hold = sqlite3_column_int64(s, 10) != 0;
  r.PrevVersion = columnText(s, 11);
  r.PrevInstallDir = columnText(s, 12);
  r.PrevEntryPath = columnText(s, 13);
  r.PrevSizeBytes = sqlite3_column_int64(s, 14);
  r.PrevInstalledAt = columnText(s, 15);
  return r;
}

// Parameter 16 is the key in both the UPDATE's WHERE clause and the INSERT's last value.
void bindRow(Stmt& st, const Installed& r) {
  st.bind(1, r.Version);
  st.bind(2, r.InstallDir);
  st.bind(3, r.EntryPath);
  st.bind(4, r.InstalledAt);
  st.bind(5, r.LastUsedAt);
  st.bind(6, r.UseCount);
  st.bind(7, r.SizeBytes);
  st.bind(8, r.RunPath);
  st.bind(9, r.RunPathSource);
  // Hold is stored as 0 or 1 and read back as nonzero.
  st.bind(10, int64_t{r.Hold ? 1 : 0});
  st.bind(11, r.PrevVersion);
  st.bind(12, r.PrevInstallDir);
  st.bind(13, r.PrevEntryPath);
  st.bind(14, r.PrevSizeBytes);
  st.bind(15, r.PrevInstalledAt);
  st.bind(16, r.ToolID);
}

// Runs a statement without result rows.
Status exec(sqlite3* db, Stmt& st) {
  if (!st.ok()) return dbError(db);
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return dbError(db);
  return okStatus();
}

Status execSql(sqlite3* db, const char* sql) {
  Stmt st(db, sql);
  return exec(db, st);
}

std::string nowText() { return formatLocalTime(std::chrono::system_clock::now()); }

// Missing columns are added one by one. Existing rows get NULL in them, which rowFrom reads as
// empty text or 0. Extra columns are left alone.
Status migrate(sqlite3* db) {
  if (auto st = execSql(db, kCreateTable); !st) return st;
  std::vector<std::string> present;
  {
    Stmt info(db, "PRAGMA table_info(`installeds`)");
    if (!info.ok()) return dbError(db);
    int rc;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) present.push_back(columnText(info.get(), 1));
    if (rc != SQLITE_DONE) return dbError(db);
  }
  for (const auto& col : kColumns) {
    bool found = false;
    for (const auto& name : present) found = found || name == col.name;
    if (found) continue;
    // Names and types are the constants above, never outside text.
    std::string sql = std::string("ALTER TABLE `installeds` ADD `") + col.name + "` " + col.type;
    if (auto st = execSql(db, sql.c_str()); !st) return st;
  }
  return okStatus();
}

}  // namespace

// A pooled connection for the length of one call.
class Store::Conn {
 public:
  // The connection is taken when the Conn is built. On failure the error stays available to the
  // caller through error().
  explicit Conn(Store& store) : store_(store), db_(store.acquire()) {}
  ~Conn() {
    // Only a connection that was actually acquired is handed back.
    if (db_.ok()) store_.release(*db_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return db_.ok(); }
  const Error& error() const { return db_.error(); }
  sqlite3* get() const { return *db_; }

 private:
  Store& store_;
  Result<sqlite3*> db_;
};

Json Installed::toJson() const {
  Json j = Json::object();
  j["toolId"] = ToolID;
  j["version"] = Version;
  j["installDir"] = InstallDir;
  j["entryPath"] = EntryPath;
  j["installedAt"] = InstalledAt;
  j["lastUsedAt"] = LastUsedAt;
  j["useCount"] = UseCount;
  j["sizeBytes"] = SizeBytes;
  j["runPath"] = RunPath;
  j["runPathSource"] = RunPathSource;
  j["hold"] = Hold;
  j["prevVersion"] = PrevVersion;
  j["prevInstallDir"] = PrevInstallDir;
  j["prevEntryPath"] = PrevEntryPath;
  j["prevSizeBytes"] = PrevSizeBytes;
  j["prevInstalledAt"] = PrevInstalledAt;
  return j;
}

Installed Installed::fromJson(const Json& object) {
  Installed r;
  JsonFields f(object);
  f.read("toolId", r.ToolID);
  f.read("version", r.Version);
  f.read("installDir", r.InstallDir);
  f.read("entryPath", r.EntryPath);
  f.read("installedAt", r.InstalledAt);
  f.read("lastUsedAt", r.LastUsedAt);
  f.read("useCount", r.UseCount);
  f.read("sizeBytes", r.SizeBytes);
  f.read("runPath", r.RunPath);
  f.read("runPathSource", r.RunPathSource);
  f.read("hold", r.Hold);
  f.read("prevVersion", r.PrevVersion);
  f.read("prevInstallDir", r.PrevInstallDir);
  f.read("prevEntryPath", r.PrevEntryPath);
  f.read("prevSizeBytes", r.PrevSizeBytes);
  f.read("prevInstalledAt", r.PrevInstalledAt);
  return r;
}

// The Store is created with new because its constructor is private. The first connection is
// returned to the pool even when migration failed, so Close can close it.
Result<std::unique_ptr<Store>> Store::Open(const std::filesystem::path& file) {
  std::error_code ec;
  // An absolute path keeps SQLite from reading a name that starts with "file:" as a URI.
  std::filesystem::path abs = std::filesystem::absolute(file, ec);
  // If making the path absolute fails, the path is used as given.
  if (ec) abs = file;
  if (abs.has_parent_path()) {
    if (auto st = makeDirs(abs.parent_path()); !st) return st.error();
  }
  std::unique_ptr<Store> store(new Store(abs.string()));
  auto db = store->openConnection();
  if (!db) return db.error();
  Status migrated = migrate(*db);
  store->release(*db);
  if (!migrated) {
    (void)store->Close();
    return migrated.error();
  }
  return store;
}

// Closes the idle connections.
Store::~Store() { (void)Close(); }

Result<sqlite3*> Store::openConnection() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    Error err = dbError(db);
    // sqlite3_open_v2 may return a handle even on failure, so it is closed here.
    sqlite3_close_v2(db);
    return err;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A rollback journal keeps the database one file (a data folder move copies it whole) and FULL
  // makes every commit reach the disk before it is reported, so a row the install wrote is there
  // after a crash or a power loss before the old folder it replaced is removed.
  char* message = nullptr;
  // These settings belong to each connection, so every new connection sets them.
  rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message from sqlite3_exec is preferred over the handle's last error.
    Error err{message ? std::string(message) : dbError(db).message};
    sqlite3_free(message);
    sqlite3_close_v2(db);
    return err;
  }
  return db;
}

// Reuses the most recently returned idle connection. Opening a new one happens outside poolMu_, so
// a slow open does not hold up other threads.
Result<sqlite3*> Store::acquire() {
  {
    std::lock_guard lock(poolMu_);
    if (closed_) return Error{"database is closed"};
    if (!idle_.empty()) {
      sqlite3* db = idle_.back();
      idle_.pop_back();
      return db;
    }
  }
  return openConnection();
}

// Keeps at most kMaxIdle connections. If six threads opened six at once, four are kept on return
// and two are closed. After Close, every returned connection is closed.
void Store::release(sqlite3* db) {
  {
    std::lock_guard lock(poolMu_);
    if (!closed_ && idle_.size() < kMaxIdle) {
      idle_.push_back(db);
      return;
    }
  }
  sqlite3_close_v2(db);
}

// closed_ is set before the idle list is taken, so connections still in use are closed by release.
// Only the first close error is reported.
Status Store::Close() {
  std::vector<sqlite3*> dbs;
  {
    std::lock_guard lock(poolMu_);
    closed_ = true;
    dbs.swap(idle_);
  }
  Status result;
  for (sqlite3* db : dbs) {
    if (sqlite3_close_v2(db) != SQLITE_OK && result.ok()) result = dbError(db);
  }
  return result;
}

Result<std::vector<Installed>> Store::All() {
  std::shared_lock lock(rw_);
  Conn c(*this);
  if (!c.ok()) return c.error();
  Stmt st(c.get(), kSelectAll);
  if (!st.ok()) return dbError(c.get());
  std::vector<Installed> rows;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) rows.push_back(rowFrom(st.get()));
  if (rc != SQLITE_DONE) return dbError(c.get());
  return rows;
}

// Takes no lock of its own: the rows are a copy made under All's shared lock.
Result<std::map<std::string, Installed>> Store::Map() {
  auto rows = All();
  if (!rows) return rows.error();
  std::map<std::string, Installed> out;
  for (auto& r : *rows) {
    std::string key = r.ToolID;
    out[std::move(key)] = std::move(r);
  }
  return out;
}

Result<Installed> Store::Get(std::string_view toolId) {
  std::shared_lock lock(rw_);
  return readRow(toolId);
}

// Takes no lock itself, so callers must already hold rw_. An empty result becomes kNotFound and
// any other step failure becomes the database error.
Result<Installed> Store::readRow(std::string_view toolId) {
  Conn c(*this);
  if (!c.ok()) return c.error();
  Stmt st(c.get(), kSelectOne);
  if (!st.ok()) return dbError(c.get());
  st.bind(1, toolId);
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_ROW) return rowFrom(st.get());
  if (rc == SQLITE_DONE) return Error{kNotFound};
  return dbError(c.get());
}

Status Store::writeRow(sqlite3* db, const Installed& record) {
  {
    Stmt update(db, kUpdate);
    bindRow(update, record);
    if (auto st = exec(db, update); !st) return st;
  }
  // sqlite3_changes counts the rows changed by the last statement on this connection, so 0 means
  // no row had this key.
  if (sqlite3_changes(db) > 0) return okStatus();
  // The row is gone (or never was): insert it, replacing a row that appeared in the meantime.
  Stmt insert(db, kInsertOrReplace);
  bindRow(insert, record);
  return exec(db, insert);
}

Status Store::upsertLocked(Installed& record) {
  // Writes the timestamp into the caller's record too, so the caller sees the stored value.
  if (record.InstalledAt.empty()) record.InstalledAt = nowText();
  Conn c(*this);
  if (!c.ok()) return c.error();
  // With no key there is nothing to update, so the row is inserted directly.
  if (record.ToolID.empty()) {
    Stmt insert(c.get(), kInsert);
    bindRow(insert, record);
    return exec(c.get(), insert);
  }
  return writeRow(c.get(), record);
}

Status Store::Upsert(Installed& record) {
  std::unique_lock lock(rw_);
  return upsertLocked(record);
}

// The read and the write happen under one exclusive lock, so two concurrent Touch calls add 2 to
// UseCount.
Status Store::Touch(std::string_view toolId) {
  std::unique_lock lock(rw_);
  auto row = readRow(toolId);
  if (!row) return row.error();
  row->UseCount += 1;
  row->LastUsedAt = nowText();
  Conn c(*this);
  if (!c.ok()) return c.error();
  return writeRow(c.get(), *row);
}

Status Store::Delete(std::string_view toolId) {
  std::unique_lock lock(rw_);
  Conn c(*this);
  if (!c.ok()) return c.error();
  Stmt st(c.get(), kDelete);
  st.bind(1, toolId);
  return exec(c.get(), st);
}

Status Store::modify(std::string_view toolId, const std::function<bool(Installed& row, bool found)>& change) {
  std::unique_lock lock(rw_);
  auto read = readRow(toolId);
  bool found = read.ok();
  // Any read failure, not only kNotFound, starts from an empty record with found = false.
  Installed row = found ? std::move(read).value() : Installed{};
  row.ToolID = std::string(toolId);
  if (!change(row, found)) return okStatus();
  // Setting ToolID again means the callback cannot move the row to another key.
  row.ToolID = std::string(toolId);
  // Calls upsertLocked rather than Upsert: rw_ is not recursive, so taking it again here would
  // deadlock.
  return upsertLocked(row);
}

// Reads and writes on one connection under the exclusive lock, so no other write in this process
// can slip in between.
Status Store::rewriteAll(const std::function<bool(Installed& row)>& change) {
  std::unique_lock lock(rw_);
  Conn c(*this);
  if (!c.ok()) return c.error();
  sqlite3* db = c.get();
  std::vector<Installed> rows;
  {
    Stmt st(db, kSelectAll);
    if (!st.ok()) return dbError(db);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) rows.push_back(rowFrom(st.get()));
    if (rc != SQLITE_DONE) return dbError(db);
  }
  std::vector<Installed> changed;
  for (auto& row : rows) {
    if (change(row)) changed.push_back(std::move(row));
  }
  // When nothing changed, no transaction is started.
  if (changed.empty()) return okStatus();

  // BEGIN IMMEDIATE takes SQLite's write lock before the first UPDATE, so a lock conflict with
  // another process shows up at the start rather than partway through.
  if (auto st = execSql(db, "BEGIN IMMEDIATE"); !st) return st;
  for (const auto& row : changed) {
    Stmt update(db, kUpdate);
    bindRow(update, row);
    if (auto st = exec(db, update); !st) {
      (void)execSql(db, "ROLLBACK");
      return st;
    }
  }
  // If the commit fails, a rollback is tried so the connection does not go back to the pool with
  // the transaction still open.
  if (auto st = execSql(db, "COMMIT"); !st) {
    (void)execSql(db, "ROLLBACK");
    return st;
  }
  return okStatus();
}

}  // namespace tamsel::store
