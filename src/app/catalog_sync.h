// Following the remote catalog: the start-up sync, the periodic check, and the page's sync and check
// calls. A fetched document replaces the local catalog when its content differs; every timer or
// on-demand check also hands the document's client release record to the self-update.
//
// Threads: every public operation may be called from any thread. `syncMu_` guards the loop's stop
// signal, the remembered fingerprint and the time of the last check, and is never held during
// network or file work. Background work (the start-up sync and the periodic loop) runs on this
// object's own task group; stop() ends it and joins it, and a transfer in progress is abandoned.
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

#include "app/services.h"
#include "core/catalog/model.h"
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
  // Largest catalog document accepted.
  int64_t maxDocumentBytes = 32 * 1024 * 1024;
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

  // Downloads and decodes the configured document (not validated, the local catalog untouched).
  Result<catalog::Snapshot> fetchRemote();
  // Replaces the local catalog with the remote one, whatever their fingerprints.
  Status syncRemoteNow();
  // Replaces the local catalog when the remote content changed; true when it did. `manual` checks
  // within the absorption time of the previous check return false without a request.
  Result<bool> checkAndApply(bool manual);
  // The timer's check: an unexpected fault is logged and reads as "nothing applied".
  Result<bool> safeCheckAndApply();

  // The start-up sync, in the background after the start-up delay.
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

 private:
  void loop(std::stop_token groupStop, std::stop_token loopStop, std::chrono::milliseconds interval);
  void startupSync(std::stop_token stop);
  std::filesystem::path temporaryPath(const config::Config& cfg);

  Services& services_;
  SyncFollowers& followers_;
  SyncOptions options_;

  mutable std::mutex syncMu_;  // guards syncStop_, remoteFp_, lastCheck_
  std::optional<std::stop_source> syncStop_;
  std::string remoteFp_;
  std::optional<std::chrono::steady_clock::time_point> lastCheck_;

  // Held from the comparison with the local catalog to the replacement and the remembered
  // fingerprint, so that overlapping checks apply one document once (file work under it, nothing else).
  std::mutex applyMu_;

  std::mutex tempMu_;  // guards tempInUse_: the temporary files of fetches under way
  std::set<size_t> tempInUse_;

  std::stop_source stopAll_;  // stop(): ends transfers started by bound calls too
  TaskGroup tasks_;
};

}  // namespace tamsel::app
