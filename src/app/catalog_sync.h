// Following the remote catalog: the start-up sync, the periodic check, and the page's sync and check
// calls. A fetched document replaces the local catalog when its content differs; every timer or
// on-demand check also hands the document's client release record to the self-update.
//
// Checks ask for the document only if it changed since the last one read (validators kept in
// catalog-channel.json, see catalog_channel.h) and accept it compressed; "not modified" hands on the
// kept release record and decodes nothing. A client built with catalog keys takes only documents
// signed with one of them, not older than the newest it accepted and not expired; a refusal changes
// nothing, is logged with its reason and reaches the page once as "ui:notice".
//
// Threads: every public operation may be called from any thread. `syncMu_` guards the loop's stop
// signal, the remembered fingerprint, the time of the last check and the last notice, and is never
// held during network or file work. Background work (the start-up sync and the periodic loop) runs
// on this object's own task group; stop() ends it and joins it, and a transfer in progress is
// abandoned.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalog_channel.h"
#include "app/services.h"
#include "core/catalog/model.h"
#include "core/catalog/signed_document.h"
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/common/task.h"
#include "core/config/config.h"

namespace tamsel::catalog {
class Catalog;
}

namespace tamsel::app {

// Payload of "catalog:synced" and "catalog:updated".
struct SyncEvent {
  bool OK = false;
  std::string Message;
  int64_t Count = 0;

  Json toJson() const;
};

// What follows a check: the installed tools' automatic update after a sync, and the client's own
// update on every check.
class SyncFollowers : public AutoUpdateTrigger {
 public:
  // The fetched document's release record (null when it has none), on every timer or on-demand
  // check, before the content is compared.
  virtual void releaseFetched(const catalog::ReleasePtr& release) = 0;
  // The start-up sync's fetch, which also serves the client update's start-up check: the fetched
  // document's release record (the kept one when the answer was "not modified") or why the fetch
  // failed. Called once, right after the fetch, before the document is applied.
  virtual void startupReleaseFetched(const Result<catalog::ReleasePtr>& fetched) = 0;

 protected:
  ~SyncFollowers() = default;
};

// Knobs fixed in the product and shortened by tests.
struct SyncOptions {
  std::chrono::milliseconds startupDelay{1500};
  // Repeated on-demand checks within this time are absorbed.
  std::chrono::milliseconds manualAbsorb{5000};
  // The length of one second of `autoSyncSec` (tests run the loop on a faster clock).
  std::chrono::milliseconds second{1000};
  // Overall limit of one document download.
  std::chrono::milliseconds downloadTimeout{30000};
  // Largest catalog document accepted, counted after decompression.
  int64_t maxDocumentBytes = 32 * 1024 * 1024;
  // Largest signature file accepted (one is 88 characters).
  int64_t maxSignatureBytes = 4096;
  // The catalog public keys: with none, documents are taken unsigned.
  std::vector<std::string> catalogKeys = builtInCatalogKeys();
  // The time a signed document's expiry is held against.
  std::function<SystemTime()> now = [] { return std::chrono::system_clock::now(); };
};

// The periodic loop's interval for an `autoSyncSec` setting: values below 10 mean 30.
int64_t autoSyncIntervalSeconds(int64_t autoSyncSec);

// "address?t=<unix seconds>" (or "&t=" when the address has a query); an address that is empty after
// trimming stays empty.
std::string cacheBust(std::string_view address, int64_t unixSeconds);
std::string cacheBust(std::string_view address);

class Operations;

class CatalogSync {
 public:
  CatalogSync(Services& services, SyncFollowers& followers, SyncOptions options = {});
  ~CatalogSync();
  CatalogSync(const CatalogSync&) = delete;
  CatalogSync& operator=(const CatalogSync&) = delete;

  // SyncCatalog, CheckCatalogUpdate.
  void bind(Operations& ops);
  // Replaces the timings; only before any work starts (tests shorten them).
  void setOptions(SyncOptions options);

  // Downloads (whole, without validators) and decodes the configured document, checked as its
  // signature requires but not validated; the local catalog and the kept state are untouched.
  Result<catalog::Snapshot> fetchRemote();
  // Replaces the local catalog with the remote one, whatever their fingerprints (nothing to replace
  // when the server answers that the kept document, which the local catalog holds, is unchanged).
  Status syncRemoteNow();
  // Replaces the local catalog when the remote content changed; true when it did. `manual` checks
  // within the absorption time of the previous check return false without a request.
  Result<bool> checkAndApply(bool manual);
  // The timer's check: an unexpected fault is logged and reads as "nothing applied".
  Result<bool> safeCheckAndApply();

  // The start-up sync, in the background after the start-up delay. Its one fetch is handed to the
  // followers' startupReleaseFetched as well, so nothing else needs to fetch at start-up.
  void syncOnStartup();
  // The periodic loop: (re)started with the current settings, stopped, restarted after a save.
  void startAutoSync();
  void stopAutoSync();
  void restartAutoSyncIfNeeded();
  bool autoSyncRunning() const;

  void rememberFp(std::string fp);
  std::string remoteFp() const;

  // Ends the loop and the start-up sync and waits for them; later starts are refused.
  void stop();

  // What is kept about the channel now (tests look at it).
  ChannelState channelState();

 private:
  // One fetch of the configured document (and, with keys, of its signature), checked.
  struct Fetched {
    bool unchanged = false;          // "not modified": nothing was read or decoded
    catalog::Snapshot doc;           // the decoded document when it was read
    catalog::ReleasePtr release;     // its release record (the kept one when unchanged)
    ChannelState next;               // what to keep once the caller has taken the document
  };
  Result<Fetched> fetchChecked(bool conditional);
  // syncRemoteNow's part after the fetch: replaces the local catalog and keeps the state.
  Status applySync(Fetched& fetched);
  Error refuse(const config::Config& cfg, const catalog::Refused& refused);
  // The kept state for the configured catalog's folder (read from its file on first use and after
  // the data folder moved).
  ChannelState keptState(const config::Config& cfg);
  // Keeps `next` (never lowering the newest serial) and writes it when it changed.
  void remember(const config::Config& cfg, ChannelState next);
  // The local catalog holds the content of the kept document (its own Version aside).
  bool localHolds(const ChannelState& kept);

  void loop(std::stop_token groupStop, std::stop_token loopStop, std::chrono::milliseconds interval);
  void startupSync(std::stop_token stop);
  std::filesystem::path temporaryPath(const config::Config& cfg);

  Services& services_;
  SyncFollowers& followers_;
  SyncOptions options_;

  mutable std::mutex syncMu_;  // guards syncStop_, remoteFp_, lastCheck_, lastNotice_
  std::optional<std::stop_source> syncStop_;
  std::string remoteFp_;
  std::optional<std::chrono::steady_clock::time_point> lastCheck_;
  std::string lastNotice_;  // the refusal the page was told of; cleared when a document is taken

  // Guards the kept state and its file (a small local write, never network work).
  std::mutex stateMu_;
  std::filesystem::path statePath_;
  ChannelState state_;
  std::string stateText_;  // as last read or written, so an unchanged state is not written again
  // The local content last found to hold the kept document (the lists are immutable and kept
  // alive here, so equal pointers mean equal content).
  catalog::CategoryList heldCategories_;
  catalog::ToolList heldTools_;
  std::string heldFingerprint_;

  // Held from the comparison with the local catalog to the replacement and the remembered
  // fingerprint, so that overlapping checks apply one document once (file work under it, nothing else).
  std::mutex applyMu_;

  std::mutex tempMu_;  // guards tempInUse_: the temporary files of fetches under way
  std::set<size_t> tempInUse_;

  std::stop_source stopAll_;  // stop(): ends transfers started by bound calls too
  TaskGroup tasks_;
};

}  // namespace tamsel::app
