// The installed-state store: one row per tool that the client has put on the machine, kept in the
// SQLite file state.db (table `installeds`). The catalog says what can be installed; this store says
// what is installed.
//
// Threads: every method may be called from any thread at once (bound calls, install tasks, exit
// watchers, installer watches). The store keeps a small pool of SQLite connections, each with a
// busy time-out of 5000 ms; every statement runs in its own transaction.
//
// Read-modify-write: Touch, Modify, Upsert and Delete run one at a time and alone (the write side
// of a reader-writer lock per Store), so a read-then-write never interleaves with another write (no
// lost use counts, no row brought back after a delete). Reads (All, Map, Get) share the lock and run
// alongside each other. SQLite itself lets one connection write at a time and makes a writer wait
// for readers by polling; taking turns in the process first means our own connections never poll
// each other out of the busy time-out, which then only covers other processes.
//
// Ownership: the application object owns the one Store (absent when Open failed) and closes it at
// shut-down or when the data directory moves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/json.h"

struct sqlite3;

namespace tamsel::store {

// One row of `installeds`. NULL columns read back as empty text or 0.
struct Installed {
  std::string ToolID;
  std::string Version;
  std::string InstallDir;
  std::string EntryPath;
  std::string InstalledAt;
  std::string LastUsedAt;
  int64_t UseCount = 0;
  int64_t SizeBytes = 0;
  std::string RunPath;
  std::string RunPathSource;
  // The user paused the automatic update of this tool (a manual update still runs).
  bool Hold = false;
  // The version an update replaced, kept on disk so that the tool can be rolled back to it (one
  // generation); all empty when none is kept.
  std::string PrevVersion;
  std::string PrevInstallDir;
  std::string PrevEntryPath;
  int64_t PrevSizeBytes = 0;
  std::string PrevInstalledAt;

  // Keys toolId, version, installDir, ... in field order.
  Json toJson() const;
  // Reads the keys of toJson (letter case ignored, unknown keys skipped).
  static Installed fromJson(const Json& object);

  bool operator==(const Installed&) const = default;
};

// The text Get and Touch give when the tool has no row. Callers treat every Get error as
// "not installed"; the text is exposed for tests and logs.
inline constexpr const char* kNotFound = "record not found";

class Store {
 public:
  // Creates the parent folder (0755), opens or creates the file, and brings the table up to date
  // (creates it, or adds the columns it lacks while keeping every row).
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& file);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Every row, in the database's natural order.
  Result<std::vector<Installed>> All();
  // Every row keyed by tool id.
  Result<std::map<std::string, Installed>> Map();
  // The row of `toolId` (exact, letter case counts); kNotFound when there is none.
  Result<Installed> Get(std::string_view toolId);
  // Writes the whole row. An empty InstalledAt is first set to the current local time, in `record`
  // too. An empty ToolID inserts a new row.
  Status Upsert(Installed& record);
  // UseCount + 1 and LastUsedAt = now; kNotFound (and nothing written) when there is no row.
  Status Touch(std::string_view toolId);
  // Removes the row; a missing row is no error.
  Status Delete(std::string_view toolId);
  // Closes every connection. Later calls fail with "database is closed". Calls running at that
  // moment finish on their connection, which is closed when they hand it back.
  Status Close();

  // Serialised read-modify-write for one tool. Reads the row (found = true), or starts an empty
  // record with ToolID = toolId when there is none or reading failed (found = false), and lets
  // `change` edit it. When `change` returns true the record is written as by Upsert (ToolID kept
  // as toolId). No other call runs in between. `change` runs on the calling thread with the
  // write lock held (reads wait too), so it must be quick and must not call the store.
  Status modify(std::string_view toolId, const std::function<bool(Installed& row, bool found)>& change);

  // Lets `change` edit every row (returning true for a row it changed) and writes the changed rows
  // in one transaction: either all of them are stored or, on failure, none. Serialised like Modify;
  // `change` must be quick and must not call the store.
  Status rewriteAll(const std::function<bool(Installed& row)>& change);

 private:
  class Conn;
  friend class Conn;
  explicit Store(std::string path) : path_(std::move(path)) {}

  Result<sqlite3*> acquire();
  void release(sqlite3* db);
  Result<sqlite3*> openConnection();

  Result<Installed> readRow(std::string_view toolId);
  Status upsertLocked(Installed& record);
  Status writeRow(sqlite3* db, const Installed& record);

  std::string path_;

  std::mutex poolMu_;
  std::vector<sqlite3*> idle_;
  bool closed_ = false;

  // Shared by reads; held exclusively by every write sequence, from its read to its last statement.
  std::shared_mutex rw_;
};

}  // namespace tamsel::store
