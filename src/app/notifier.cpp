/*
 * Gathers tool and client events into batches and shows each batch as one desktop notification.
 * onEvent filters progress, auto-update and client-update events into NoticeItems and hands them
 * to add, which feeds the NoticeBatch under mu_. The batch decides when it is due, waiting with
 * its own timing while an auto-update pass still owes results. The background loop sleeps until
 * that time and calls pump, which takes the batch, fills in names and versions from the catalog
 * and store, composes the text and hands it to the delivery service, keeping a click target per
 * notification id. While the window is in front nothing is collected; stop clears the batch, joins
 * the loop and disposes of the delivery.
 */
#include "app/notifier.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/catalog/catalog.h"
#include "core/common/log.h"
#include "core/store/store.h"

namespace tamsel::app {
namespace {

// At most this many names in a notification's text; the rest are counted.
constexpr size_t kNamesShown = 4;
// Click targets kept for notifications still on screen (older ones open the window alone).
constexpr size_t kTargetsKept = 32;

// Lists up to kNamesShown names, separated by a comma in English; with six names, the English text
// shows four followed by " and 2 more".
std::string joinNames(const std::vector<std::string>& names, bool english) {
  std::string out;
  const size_t shown = std::min(names.size(), kNamesShown);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += english ? ", " : "、";
    out += names[i];
  }
  if (names.size() > shown) {
    const size_t more = names.size() - shown;
    out += english ? fmt::format(" and {} more", more) : fmt::format(" 等 {} 个", names.size());
  }
  return out;
}

// A payload's field, when it has that type (the listener never throws into the sender).
std::string text(const Json& payload, const char* key) {
  // A missing key or a value of another type gives an empty string here, and false from flag, so
  // malformed payloads are ignored rather than thrown on.
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool flag(const Json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

std::string quoted(const std::string& name, bool english) { return english ? "“" + name + "”" : "「" + name + "」"; }

// "1 tool" / "3 tools"
std::string tools(size_t n) { return fmt::format("{} tool{}", n, n == 1 ? "" : "s"); }

}  // namespace

// ---- NoticeBatch ----

void NoticeBatch::expect(size_t tools) {
  // expect starts a pass: owed_ is the number of tools still to report, and ended_ forgets the
  // tools counted in an earlier pass.
  owed_ = tools;
  ended_.clear();
}

void NoticeBatch::add(NoticeItem item, TimePoint now, bool fromPass) {
  // first_ is set only when the batch starts empty, so it measures the batch's age for the longest
  // wait; last_ moves with every item.
  if (items_.empty()) first_ = now;
  last_ = now;
  // A tool counts once, however many reports its end brings (download, then install).
  if (fromPass && owed_ > 0 && ended_.insert(item.toolId).second) --owed_;
  // A second item of the same kind for the same tool replaces the held detail instead of adding a
  // line, so two failures of one tool show once, with the later message.
  auto same = std::find_if(items_.begin(), items_.end(), [&](const NoticeItem& held) {
    return held.kind == item.kind && held.toolId == item.toolId;
  });
  if (same != items_.end()) {
    same->detail = std::move(item.detail);
    return;
  }
  items_.push_back(std::move(item));
}

// While a pass still owes tools, the batch waits passQuiet after the last item, with no upper
// limit. Otherwise it is due at the earlier of quiet after the last item or longest after the
// first: with quiet 5 s and longest 30 s, items arriving every 3 s are sent 30 s after the first.
std::optional<NoticeBatch::TimePoint> NoticeBatch::due() const {
  if (items_.empty()) return std::nullopt;
  if (owed_ > 0) return last_ + timing_.passQuiet;
  return std::min(last_ + timing_.quiet, first_ + timing_.longest);
}

std::vector<NoticeItem> NoticeBatch::take(TimePoint now) {
  const auto when = due();
  // Taking before the due time returns nothing and keeps the batch.
  if (!when || now < *when) return {};
  owed_ = 0;  // what the pass still owes is told on its own
  return std::exchange(items_, {});
}

// ---- the text ----

NoticeText composeNotice(const std::vector<NoticeItem>& items, bool english) {
  // Items are grouped by kind and the distinct tool ids are collected; a later ClientReady item
  // replaces an earlier one.
  std::vector<const NoticeItem*> updated;
  std::vector<const NoticeItem*> failed;
  const NoticeItem* client = nullptr;
  std::set<std::string> toolIds;
  for (const auto& item : items) {
    if (item.kind == NoticeKind::Updated) updated.push_back(&item);
    if (item.kind == NoticeKind::Failed) failed.push_back(&item);
    if (item.kind == NoticeKind::ClientReady) client = &item;
    if (!item.toolId.empty()) toolIds.insert(item.toolId);
  }

  NoticeText out;
  // A click goes to the one tool the notification is about, to the downloads view for several (it
  // lists what each install did), and to the settings view (restart, notes) for the client alone.
  if (toolIds.size() == 1) {
    out.view = "tools";
    out.toolId = *toolIds.begin();
  } else {
    out.view = toolIds.empty() ? "settings" : "downloads";
  }

  // The detail of a ClientReady item holds the version, as onEvent sets it.
  const std::string clientVersion = client ? client->detail : std::string();
  const std::string clientTitle = english ? fmt::format("Tamsel Toolbox {} is ready", clientVersion)
                                          : fmt::format("Tamsel工具箱 v{} 已就绪", clientVersion);
  const std::string clientLine = english ? "Restart the client to use the new version." : "重启客户端即可使用新版本。";

  // One thing: its own words.
  if (items.size() == 1) {
    const NoticeItem& item = items.front();
    switch (item.kind) {
      case NoticeKind::Updated:
        out.title = english ? quoted(item.name, true) + " was updated" : quoted(item.name, false) + "已自动更新";
        // An Updated item's version comes from fillNames; it is empty when the store had no
        // version for the tool.
        if (item.version.empty()) {
          out.body = english ? "Click to see the tool." : "点击查看工具详情。";
        } else {
          out.body =
              english ? fmt::format("Now at version {}.", item.version) : fmt::format("已更新到 v{}。", item.version);
        }
        break;
      case NoticeKind::Failed:
        if (english) {
          // item.update, set by fillNames, chooses the update or the install wording.
          out.title = (item.update ? "Could not update " : "Could not install ") + quoted(item.name, true);
        } else {
          out.title = quoted(item.name, false) + (item.update ? "更新失败" : "安装失败");
        }
        out.body = item.detail;
        break;
      case NoticeKind::ClientReady:
        out.title = clientTitle;
        out.body = clientLine;
        break;
    }
    return out;
  }

  // Several: a title that counts, a body that names.
  std::vector<std::string> titleParts;
  std::vector<std::string> lines;
  if (!updated.empty()) {
    std::vector<std::string> names;
    for (const auto* u : updated) names.push_back(u->name);
    if (english) {
      titleParts.push_back(tools(updated.size()) + " updated");
      lines.push_back("Updated: " + joinNames(names, true));
    } else {
      titleParts.push_back(fmt::format("{} 个工具已自动更新", updated.size()));
      lines.push_back("已更新：" + joinNames(names, false));
    }
  }
  if (!failed.empty()) {
    std::vector<std::string> names;
    size_t updates = 0;
    for (const auto* f : failed) {
      names.push_back(f->name);
      if (f->update) ++updates;
    }
    // The title's verb depends on the mix of failures: all updates, none, or some of each; two
    // failed updates and one failed install give "install or update".
    const bool allUpdates = updates == failed.size();
    const bool noUpdates = updates == 0;
    if (english) {
      const char* what = allUpdates ? "update" : noUpdates ? "install" : "install or update";
      titleParts.push_back(fmt::format("{} failed to {}", tools(failed.size()), what));
      lines.push_back("Failed: " + joinNames(names, true));
    } else {
      const char* what = allUpdates ? "更新失败" : noUpdates ? "安装失败" : "安装或更新失败";
      titleParts.push_back(fmt::format("{} 个工具{}", failed.size(), what));
      lines.push_back("失败：" + joinNames(names, false));
    }
  }
  if (client) {
    titleParts.push_back(english ? fmt::format("version {} ready", clientVersion)
                                 : fmt::format("新版本 v{} 已就绪", clientVersion));
    lines.push_back(english ? fmt::format("Tamsel Toolbox {}: restart the client to use it.", clientVersion)
                            : fmt::format("客户端 v{}：重启后即可使用。", clientVersion));
  }
  // Title parts join in a fixed order (updated, failed, client), and the body has one line per
  // kind, separated by newlines.
  for (size_t i = 0; i < titleParts.size(); ++i) {
    if (i > 0) out.title += english ? ", " : "，";
    out.title += titleParts[i];
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.body += "\n";
    out.body += lines[i];
  }
  return out;
}

// ---- Notifier ----

Notifier::Notifier(Services& services, std::function<void()> showWindow, NotifierOptions options)
    : services_(services), showWindow_(std::move(showWindow)), options_(std::move(options)), batch_(options_.timing) {}

// Stopping here ends the loop and disposes of the delivery while the members that the loop and
// callbacks use through this are still alive.
Notifier::~Notifier() { stop(); }

void Notifier::setOptions(NotifierOptions options) {
  std::lock_guard lock(mu_);
  options_ = std::move(options);
  // Replacing the options resets the batch, dropping anything gathered under the old timing.
  batch_ = NoticeBatch(options_.timing);
}

std::chrono::steady_clock::time_point Notifier::now() const {
  // options_.now lets a driven clock replace the steady clock.
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void Notifier::start(std::shared_ptr<DesktopNotices> delivery) {
  // Without a delivery service this run shows no notifications: delivery_ stays empty, so add and
  // pump do nothing.
  if (!delivery) {
    logf("通知：桌面外壳没有通知服务，不显示桌面通知");
    return;
  }
  {
    std::lock_guard lock(mu_);
    // A second start, or a start after stop, is ignored.
    if (stopped_ || delivery_) return;
    delivery_ = delivery;
  }
  NoticeCallbacks cb;
  cb.OnFront = [this](bool front) { setFront(front); };
  cb.OnActivated = [this](uint64_t id) { activated(id); };
  cb.Logf = [](std::string_view line) { logLine(line); };
  delivery->start(std::move(cb));
  // The loop runs only when options_.background is set; otherwise no background task calls pump.
  if (options_.background) tasks_.spawn("桌面通知", [this](std::stop_token stop) { loop(stop); });
}

void Notifier::stop() {
  std::shared_ptr<DesktopNotices> delivery;
  {
    std::lock_guard lock(mu_);
    // stopped_ is set before the join, so add, pump and activated do nothing from here on; the
    // delivery is disposed of outside the lock after the loop has exited.
    stopped_ = true;
    delivery = std::move(delivery_);
    batch_.clear();
  }
  wake_.notify_all();
  tasks_.stopAndJoin();
  if (delivery) delivery->dispose();
}

void Notifier::loop(std::stop_token stop) {
  // The loop holds mu_ except while pumping. Each wait ends on a stop request, when due() changes
  // (an item arrived or the batch was cleared), or at the due time.
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (const auto when = batch_.due()) {
      // The batch's times are the steady clock's here (a driven clock has no background task).
      wake_.wait_until(lock, stop, *when, [&] { return batch_.due() != when; });
    } else {
      wake_.wait(lock, stop, [&] { return batch_.due().has_value(); });
    }
    if (stop.stop_requested()) return;
    lock.unlock();
    pump();
    lock.lock();
  }
}

void Notifier::add(NoticeItem item, bool fromPass) {
  {
    std::lock_guard lock(mu_);
    // Items are dropped, not queued, while stopped, without a delivery, or while the window is in
    // front.
    if (stopped_ || !delivery_ || front_) return;
    batch_.add(std::move(item), now(), fromPass);
  }
  // Notifying wakes the loop so it recomputes the due time.
  wake_.notify_all();
}

void Notifier::onEvent(std::string_view event, const Json& payload) {
  if (!payload.is_object()) return;
  // Only tool:progress, tool:autoupdate and app:update events in the ready state are handled; any
  // other event is ignored.
  if (event == "tool:progress") {
    const std::string id = text(payload, "toolId");
    const std::string phase = text(payload, "phase");
    if (id.empty()) return;
    if (phase == "canceled") {
      // The install that follows a cancel ends with "error" ("已取消"): no failure to tell.
      std::lock_guard lock(mu_);
      cancelled_.insert(id);
      return;
    }
    // A later successful install clears a leftover cancel mark.
    if (phase == "installed") {
      std::lock_guard lock(mu_);
      cancelled_.erase(id);
    }
    // An error after a cancel uses up the mark and is not reported; any other error becomes a
    // failure, counted toward the pass when the payload's auto flag is set.
    if (phase == "error") {
      {
        std::lock_guard lock(mu_);
        if (cancelled_.erase(id) > 0) return;
      }
      add(NoticeItem{NoticeKind::Failed, id, text(payload, "message")}, flag(payload, "auto"));
    } else if (phase == "installed" && flag(payload, "auto")) {
      add(NoticeItem{NoticeKind::Updated, id, ""}, true);
    }
    return;
  }
  if (event == "tool:autoupdate") {
    auto count = payload.find("count");
    // A missing, non-integer or non-positive count starts no pass.
    if (count == payload.end() || !count->is_number_integer() || count->get<int64_t>() <= 0) return;
    std::lock_guard lock(mu_);
    if (!stopped_ && delivery_ && !front_) batch_.expect(static_cast<size_t>(count->get<int64_t>()));
    return;
  }
  if (event == "app:update" && text(payload, "state") == "ready") {
    const std::string version = text(payload, "latest");
    {
      // The same version is announced once per run, however often its state is reported again.
      std::lock_guard lock(mu_);
      if (toldVersion_ == version) return;
      // The version is marked as told only when it could be shown; while the window is in front it
      // stays unmarked, so a later report can still notify.
      if (!front_ && delivery_) toldVersion_ = version;
    }
    add(NoticeItem{NoticeKind::ClientReady, "", version}, false);
  }
}

void Notifier::setFront(bool front) {
  std::lock_guard lock(mu_);
  front_ = front;
  // The page now shows what the batch would have said.
  if (front) batch_.clear();
}

std::optional<std::chrono::steady_clock::time_point> Notifier::due() const {
  std::lock_guard lock(mu_);
  return batch_.due();
}

void Notifier::fillNames(std::vector<NoticeItem>& items) const {
  auto cat = services_.catalog();
  auto st = services_.store();
  for (auto& item : items) {
    if (item.toolId.empty()) continue;
    std::optional<catalog::Tool> tool;
    if (cat) tool = cat->Get(item.toolId);
    // Tools missing from the catalog, or with an empty name, are named by their id.
    item.name = tool && !tool->Name.empty() ? tool->Name : item.toolId;
    if (item.kind == NoticeKind::Updated && st) {
      if (auto row = st->Get(item.toolId); row) item.version = row->Version;
    }
    if (item.kind == NoticeKind::Failed && st) {
      auto row = st->Get(item.toolId);
      // A failure counts as an update when the store already holds a version for the tool.
      item.update = row && !row->Version.empty();
    }
  }
}

bool Notifier::pump() {
  std::vector<NoticeItem> items;
  std::shared_ptr<DesktopNotices> delivery;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || !delivery_) return false;
    // take resets the batch only when it is due; an early pump returns false and leaves the batch
    // as it is.
    items = batch_.take(now());
    delivery = delivery_;
  }
  if (items.empty()) return false;
  const config::Config cfg = services_.settings();
  // Switched off while the batch gathered: nothing is shown, nothing is kept.
  if (!cfg.Notifications) return false;
  fillNames(items);
  // Only the exact language value "en" switches to English text.
  const bool english = cfg.Language == "en";
  NoticeText text = composeNotice(items, english);

  DesktopNotice notice;
  {
    std::lock_guard lock(mu_);
    if (front_) return false;  // the window came forward while the text was written
    // Ids increase with each notification; once there are more than kTargetsKept targets, the
    // lowest ids are erased first, so clicks on the oldest notifications fall back to the default
    // target.
    notice.id = nextId_++;
    targets_[notice.id] = Target{text.toolId, text.view};
    while (targets_.size() > kTargetsKept) targets_.erase(targets_.begin());
  }
  notice.appName = english ? "Tamsel Toolbox" : "Tamsel工具箱";
  notice.title = std::move(text.title);
  notice.body = std::move(text.body);
  notice.actionLabel = english ? "Open" : "打开";
  logf("通知：{}（{} 件）", notice.title, items.size());
  delivery->show(std::move(notice));
  return true;
}

void Notifier::activated(uint64_t id) {
  // An unknown id opens the tools view with no tool selected.
  Target target{"", "tools"};
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    if (auto it = targets_.find(id); it != targets_.end()) target = it->second;
  }
  logf("通知：已点击，打开主界面（{}）", target.toolId.empty() ? target.view : target.toolId);
  if (showWindow_) showWindow_();
  Json where = Json::object();
  where["view"] = target.view;
  where["toolId"] = target.toolId;
  // The page receives the view and tool to open after the window has been shown.
  services_.emit("ui:open", where);
}

}  // namespace tamsel::app
