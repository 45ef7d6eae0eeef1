// The client's own update: decides for every release plan whether the running client must be
// replaced, runs the replacement in the background (reuse of a staged package or a download,
// extraction and checks, the swap) and keeps the one update state the page shows ("app:update").
// Also the restart into the new executable and the delayed removal of an update's leftovers.
//
// A run that failed is remembered with its release record: the automatic checks do not fetch a
// package refused for its content again while the catalog offers the same record, and try one that
// failed otherwise (network, disk) only after a pause that doubles with each failure. The version
// swapped in is remembered too, so a later check of it answers "ready" without a download.
//
// Threads: every public call may come from any thread. `updMu_` (the update lock) guards the last
// state, the busy flag and what the runs left to remember; it is never held while the host is
// called or files are touched. Runs, the restart's quit and the clean-up are tasks of this object's
// own group; stop() ends them, a download in progress included.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/services.h"
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/common/task.h"
#include "core/config/config.h"
#include "core/selfupdate/plan.h"

namespace tamsel::app {

// Payload of "app:update" and the result of AppUpdaterState / CheckAppUpdate.
struct ClientUpdateEvent {
  std::string State;
  std::string Message;
  std::string Current;
  std::string Latest;
  std::string Notes;
  bool Force = false;
  int64_t Percent = 0;
  std::string URL;

  Json toJson() const;
  // The fields a change of state is judged by (Notes and URL are not among them).
  bool sameState(const ClientUpdateEvent& other) const;
};

// "512 B", "1.5 KB", … "2.0 TB".
std::string humanSize(int64_t bytes);

using PlanResult = Result<std::optional<selfupdate::updatePlan>>;

// What the client update needs beyond the shared services.
class ClientUpdateHost {
 public:
  // Sets the skipped version in the settings and saves them; the in-memory change stays on failure.
  virtual Status setSkipVersion(const std::string& version) = 0;
  // The catalog's release as a plan (none when the catalog has no usable release).
  virtual PlanResult fetchRelease() = 0;
  // The running executable's resolved path; empty when unknown.
  virtual std::string exePath() const = 0;
  // Starts the executable as a new, independent process.
  virtual Status restart(const std::string& exePath) = 0;
  // The client's regular quit.
  virtual void quit() = 0;
  // The key packages must be signed for; empty: no signature required.
  virtual std::string publicKey() const;

 protected:
  ~ClientUpdateHost() = default;
};

struct ClientUpdateOptions {
  std::chrono::milliseconds restartDelay{800};
  std::chrono::milliseconds cleanupDelay{std::chrono::seconds(60)};
  // Time as the retry pause after a failed run sees it (tests drive it); default: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The longest pause before the automatic checks try again a release whose run failed in transfer.
inline constexpr std::chrono::seconds kMaxRetryPause{3600};

// Where a plan came from: the automatic sources obey the user's skip and "no automatic update".
enum class PlanSource { Automatic, User };

class Operations;

class ClientUpdater {
 public:
  ClientUpdater(Services& services, ClientUpdateHost& host, ClientUpdateOptions options = {});
  ~ClientUpdater();
  ClientUpdater(const ClientUpdater&) = delete;
  ClientUpdater& operator=(const ClientUpdater&) = delete;

  // AppUpdaterState, CheckAppUpdate, SkipAppVersion, ClearSkipAppVersion, RestartApp.
  void bind(Operations& ops);
  // Replaces the timings; only before any work starts (tests shorten them).
  void setOptions(ClientUpdateOptions options);

  // Bound operations.
  ClientUpdateEvent AppUpdaterState() const;
  ClientUpdateEvent CheckAppUpdate();
  Status SkipAppVersion(const std::string& version);
  Status ClearSkipAppVersion();
  Status RestartApp();

  // Records the state and sends it when it differs from the last one.
  void emitAppUpdate(const ClientUpdateEvent& event);
  // Decides on a plan and starts a run when the plan is newer; never throws. The user's own check
  // (`PlanSource::User`) also tries a release an earlier run failed for.
  void handlePlan(const std::optional<selfupdate::updatePlan>& plan, PlanSource source = PlanSource::Automatic);
  // The catalog check's hand-over of the fetched release.
  void handleCatalogRelease(const std::optional<selfupdate::updatePlan>& plan);
  // The start-up check, in the background, with a fetch of its own.
  void startStartupCheck();
  void startupUpdateCheck();
  // The start-up check on a release fetched by someone else (the start-up sync's fetch).
  void startupCheckWith(const PlanResult& fetched);
  // Removes the previous executable and unfinished downloads after the clean-up delay.
  void scheduleCleanup(const std::string& exePath);
  void cleanupUpdateLeftovers(std::stop_token stop, const std::string& exePath);

  bool busy() const;
  // Waits for every task of this object, the delayed clean-up included (tests).
  void waitIdle();
  // Ends every task and waits for them; later tasks are refused.
  void stop();

 private:
  // How a run ended: installed, refused for what the release names (it would fail the same way
  // again), failed otherwise, or stopped by shut-down.
  enum class RunEnd { Ready, Refused, Failed, Stopped };
  // A failed release record and when the automatic checks may try it again.
  struct FailedRelease {
    std::string record;  // releaseRecord of the plan
    bool refused = false;
    int failures = 0;  // failed runs in a row, when not refused
    std::chrono::steady_clock::time_point retryAt;
  };

  void startupCheck(const std::function<PlanResult()>& fetch);
  void runAppUpdate(const selfupdate::updatePlan& plan, bool force, std::stop_token stop);
  RunEnd runSteps(const selfupdate::updatePlan& plan, bool force, std::stop_token stop);
  void rememberRun(const selfupdate::updatePlan& plan, RunEnd end);

  Services& services_;
  ClientUpdateHost& host_;
  ClientUpdateOptions options_;

  mutable std::mutex updMu_;  // guards last_, busy_, failed_ and swapped_
  ClientUpdateEvent last_;
  bool busy_ = false;
  std::optional<FailedRelease> failed_;
  // The "ready" report of the version swapped in during this process.
  std::optional<ClientUpdateEvent> swapped_;

  TaskGroup tasks_;
};

}  // namespace tamsel::app
