// Desktop notifications while the window is out of the user's sight: an automatic update applied,
// an install or update that failed, a client update downloaded and waiting for a restart. The
// notifier follows the client's events (it never changes them), gathers what arrives within a few
// seconds into one notification, writes its text in the language the user chose, and answers a
// click by showing the window on the tool (or view) the notification is about. The platform's
// notification service and the window's state are the shell's (`DesktopNotices`, shell_port.h).
//
// When a notification is shown: the setting `notifications` is on and the window is not in front.
// "In front" is the shell's report: shown, not minimised, and the active window (the user is
// looking at the page, which tells the same things itself). Something that happens while the window
// is in front is not kept for later, and gathered events are dropped when the window comes to the
// front before they are shown.
//
// Threads: every public call may come from any thread. `mu_` guards the batch, the window state,
// the cancelled tools, the client version told and the click targets; it is never held while the
// delivery, the settings, the catalog or the store are called. The background task that shows a
// due batch belongs to this object's own group; stop() ends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/services.h"
#include "core/common/json.h"
#include "core/common/task.h"

namespace tamsel::app {

enum class NoticeKind { Updated, Failed, ClientReady };

// One thing worth telling. The event gives kind, tool and detail; the names are filled in when the
// notification is written (the catalog and the store are read then, not on the event's thread).
struct NoticeItem {
  NoticeItem() = default;
  NoticeItem(NoticeKind k, std::string id, std::string text)
      : kind(k), toolId(std::move(id)), detail(std::move(text)) {}

  NoticeKind kind = NoticeKind::Updated;
  std::string toolId;  // empty for the client update
  std::string detail;  // Failed: the error's text; ClientReady: the version
  // Filled in before the text is written.
  std::string name;     // the tool's catalog name (its id when the catalog lacks it)
  std::string version;  // Updated: the catalog's version of the tool
  bool update = false;  // Failed: the tool was installed before (an update failed, not an install)
};

// How events are gathered into one notification: it is shown once nothing new came for `quiet`, and
// at the latest `longest` after the first event it holds. While an automatic update pass still owes
// reports of the tools it announced, the batch waits for them instead, as long as each comes within
// `passQuiet` of the one before (a tool the pass skips never reports).
struct NoticeTiming {
  std::chrono::milliseconds quiet{3000};
  std::chrono::milliseconds longest{10000};
  std::chrono::milliseconds passQuiet{60000};
};

// The gathering itself, driven by the times it is given (no clock, no lock).
class NoticeBatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit NoticeBatch(NoticeTiming timing = {}) : timing_(timing) {}

  // An automatic update pass announced `tools` tools: their reports go into one batch.
  void expect(size_t tools);
  // A tool's second report of the same kind replaces the detail of the first (a failed download
  // is reported by the download and again by the install); the client's version likewise.
  // `fromPass`: the report ends one of the announced tools' work.
  void add(NoticeItem item, TimePoint now, bool fromPass = false);
  // When the gathered items are to be shown; nothing when there are none.
  std::optional<TimePoint> due() const;
  // The gathered items in the order they came, once due at `now` (and the batch empties); else none.
  std::vector<NoticeItem> take(TimePoint now);
  void clear() {
    items_.clear();
    owed_ = 0;
  }
  bool empty() const { return items_.empty(); }

 private:
  NoticeTiming timing_;
  std::vector<NoticeItem> items_;
  size_t owed_ = 0;              // reports the announced pass still owes
  std::set<std::string> ended_;  // tools of the pass whose report came
  TimePoint first_{};
  TimePoint last_{};
};

// What a notification says and where its click leads.
struct NoticeText {
  std::string title;
  std::string body;
  std::string toolId;  // the tool whose drawer a click opens; empty: the view alone
  std::string view;    // "tools", "downloads" or "settings"
};

// The notification for a batch (items with their names filled in), in English or Chinese.
NoticeText composeNotice(const std::vector<NoticeItem>& items, bool english);

struct NotifierOptions {
  NoticeTiming timing;
  // The time the batch is judged by; the steady clock when empty (tests drive their own).
  std::function<std::chrono::steady_clock::time_point()> now;
  // A task of this object shows due batches; without it (tests) pump() does.
  bool background = true;
};

class Notifier {
 public:
  // `showWindow` brings the window forward (the client's own "show main window").
  Notifier(Services& services, std::function<void()> showWindow, NotifierOptions options = {});
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Replaces the timings and the clock; only before start().
  void setOptions(NotifierOptions options);

  // Starts delivering through the shell's service (null: the shell has none, nothing is shown).
  void start(std::shared_ptr<DesktopNotices> delivery);
  // Ends the background task and lets go of the service; later events are ignored. Idempotent.
  void stop();

  // A client event, as the event hub hands it on; only records what it needs.
  void onEvent(std::string_view event, const Json& payload);
  // The shell's report of the window: in front (true) or not.
  void setFront(bool front);
  // The user clicked notification `id`: the window is shown and the page told where to go.
  void activated(uint64_t id);

  // Shows the gathered batch if it is due; true when one went to the service.
  bool pump();
  std::optional<std::chrono::steady_clock::time_point> due() const;

 private:
  struct Target {
    std::string toolId;
    std::string view;
  };

  std::chrono::steady_clock::time_point now() const;
  void add(NoticeItem item, bool fromPass);
  void fillNames(std::vector<NoticeItem>& items) const;
  void loop(std::stop_token stop);

  Services& services_;
  std::function<void()> showWindow_;
  NotifierOptions options_;

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable_any wake_;
  NoticeBatch batch_;
  std::shared_ptr<DesktopNotices> delivery_;
  bool stopped_ = false;
  bool front_ = false;
  std::set<std::string> cancelled_;  // tools whose install the user cancelled: their "error" is no failure
  std::string toldVersion_;          // the client version a notification already announced
  uint64_t nextId_ = 1;
  std::map<uint64_t, Target> targets_;  // the latest notifications' click targets

  TaskGroup tasks_;
};

}  // namespace tamsel::app
