/*
 * Answers one decoded command-line request by driving the client's bound operations through
 * CommandHost::call and turning their replies into per-tool items and one result frame. serve
 * reads and decodes a frame, refusing malformed ones, and hands a send callback to answer, which
 * builds a Session for that request alone. Session::run first loads the tool list with GetTools,
 * then dispatches on the command. install, update and import go through runInstalls, which
 * subscribes to tool:progress events, starts each install, forwards progress and polls until each
 * tool has ended. Items gather in one Items object whose worst outcome and summary become the
 * result's outcome and message.
 */
#include "app/command_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "core/common/log.h"
#include "core/common/text.h"

namespace tamsel::app {
namespace {

using command::Outcome;

// How long runInstalls waits for progress before probing the reader and rechecking busy tools, so
// an install that ends without an event is noticed within about this time.
constexpr auto kPoll = std::chrono::milliseconds(200);
// Item text for a tool already installed, shared by install and import.
constexpr const char* kSkipped = "已安装，跳过";

// substr clamps to the string's length, so a shorter s just compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The rejection texts of the bound operations that mean "no such tool".
bool notFoundText(std::string_view msg) { return startsWith(msg, "工具不存在"); }

Json item(const std::string& id, Outcome o, std::string_view message) {
  return Json{{"id", id}, {"outcome", command::outcomeName(o)}, {"message", message}};
}

// Collects one JSON item per tool and keeps the most severe outcome seen; worst starts at Ok, so
// an empty list reports Ok.
struct Items {
  Json list = Json::array();
  Outcome worst = Outcome::Ok;
  void add(const std::string& id, Outcome o, std::string_view message) {
    list.push_back(item(id, o, message));
    worst = command::worse(worst, o);
  }
  // One failing item's text stands for the whole answer; several are listed item by item.
  std::string summary() const {
    // Counts non-ok items and keeps the last one's message: one failure gives its own text, three
    // give a count text, and none give an empty string.
    std::string only;
    int failing = 0;
    for (const auto& i : list) {
      if (i.value("outcome", "") != "ok") {
        ++failing;
        only = i.value("message", "");
      }
    }
    return failing == 1 ? only : failing > 1 ? fmt::format("{} 个工具未成功", failing) : std::string();
  }
};

// Holds the state of one request: the tools from GetTools keyed by ID, the collected items and the
// id order the results are sorted by. host_ and send_ are references, so a Session must not
// outlive the call that made it.
class Session {
 public:
  Session(const CommandHost& host, const std::function<bool(const Json&)>& send) : host_(host), send_(send) {}

  // order_ starts as the requested ids; update with all replaces it and import extends it. A
  // failed GetTools fails the request with no items. A later duplicate ID overwrites an earlier
  // one in tools_.
  Json run(const command::Request& r) {
    order_ = r.ids;
    auto list = callJson("GetTools", Json::array());
    if (!list) return command::resultFrame(Outcome::Failed, list.error().message, nullptr, nullptr);
    for (const auto& t : *list) {
      if (t.is_object()) tools_[t.value("ID", "")] = t;
    }
    toolList_ = std::move(*list);

    const std::string& c = r.command;
    if (c == "list") return done(Outcome::Ok, "", listData());
    if (c == "status") return done(Outcome::Ok, "", statusData());
    if (c == "export") return done(Outcome::Ok, "", command::exportInstalledSet(toolList_));
    if (c == "sync") return sync();
    if (c == "install") return install(r.ids);
    if (c == "update") return update(r);
    if (c == "uninstall") return uninstall(r.ids);
    // front() relies on decodeRequest allowing launch only with exactly one id.
    if (c == "launch") return launch(r.ids.front());
    if (c == "import") return import(r.document);
    return done(Outcome::Refused, "未知命令：" + c, nullptr);
  }

 private:
  Json done(Outcome o, std::string_view message, const Json& data) {
    return command::resultFrame(o, message, items_.list, data);
  }
  // Items in the order the tools were asked for, whichever install ended first.
  Json doneItems(const Json& data = nullptr) {
    // Ids not in order_ get the position past its end and sort after the requested ones;
    // stable_sort keeps arrival order among equals, so order [b,a] with items a, b, x gives b, a,
    // x.
    std::vector<Json> sorted(items_.list.begin(), items_.list.end());
    auto pos = [this](const Json& i) {
      auto it = std::find(order_.begin(), order_.end(), i.value("id", ""));
      return it - order_.begin();
    };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Json& a, const Json& b) { return pos(a) < pos(b); });
    return command::resultFrame(items_.worst, items_.summary(), Json(sorted), data);
  }

  // Host errors pass through unchanged; a reply that is not JSON becomes an error prefixed with
  // the operation name.
  Result<Json> callJson(std::string_view op, const Json& args) {
    auto r = host_.call(op, args);
    if (!r) return r.error();
    auto parsed = parseJson(*r);
    if (!parsed) return wrapError(std::string(op), parsed.error());
    return std::move(*parsed);
  }

  const Json* tool(const std::string& id) const {
    auto it = tools_.find(id);
    return it == tools_.end() ? nullptr : &it->second;
  }
  static bool installed(const Json& t) { return t.value("Installed", false); }
  // True when the tool's Launch object has Kind installer; import then tries to record an exported
  // program path instead of running setup.
  static bool setupKind(const Json& t) {
    auto launch = t.find("Launch");
    return launch != t.end() && launch->is_object() && launch->value("Kind", "") == "installer";
  }
  static bool hasUpdate(const Json& t) { return t.value("HasUpdate", false); }

  Json listData() const {
    Json out = Json::array();
    for (const auto& t : toolList_) {
      Json row = Json::object();
      row["id"] = t.value("ID", "");
      row["name"] = t.value("Name", "");
      row["version"] = t.value("Version", "");
      row["installed"] = installed(t);
      row["installedVersion"] = t.value("InstalledVersion", "");
      row["hasUpdate"] = hasUpdate(t);
      row["running"] = t.value("Running", false);
      row["hold"] = t.value("Held", false);  // the view leaves a false flag out
      out.push_back(std::move(row));
    }
    return out;
  }

  // Without an event hub there is nothing to report, and the list is empty.
  Json statusData() const {
    Json out = Json::array();
    if (!host_.events) return out;
    for (const auto& p : host_.events->active()) {
      const std::string id = p.value("toolId", "");
      // A setup watch's last "done" stays in the list; only tools still being installed count.
      if (p.value("phase", "") == "done" && !host_.isBusy(id)) continue;
      out.push_back(p);
    }
    return out;
  }

  // changed is true only when the operation returns a JSON true; any other value reads as false.
  Json sync() {
    auto changed = callJson("CheckCatalogUpdate", Json::array());
    if (!changed) return done(Outcome::Failed, changed.error().message, nullptr);
    return done(Outcome::Ok, "", Json{{"changed", changed->is_boolean() && changed->get<bool>()}});
  }

  // Error texts are sorted by prefix: the no-such-tool text gives NotFound, the not-yet-installed
  // text gives Refused, and anything else gives Failed.
  Json launch(const std::string& id) {
    auto r = host_.call("LaunchTool", Json::array({id}));
    if (r) {
      items_.add(id, Outcome::Ok, "已启动");
    } else {
      const std::string& m = r.error().message;
      items_.add(id, notFoundText(m) ? Outcome::NotFound : startsWith(m, "尚未安装") ? Outcome::Refused : Outcome::Failed, m);
    }
    return doneItems();
  }

  // Checks the loaded tool list before calling UninstallTool, so unknown or not-installed ids
  // never reach the host; any host rejection is reported as Refused.
  Json uninstall(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      const Json* t = tool(id);
      if (!t) {
        items_.add(id, Outcome::NotFound, "工具不存在：" + id);
        continue;
      }
      if (!installed(*t)) {
        items_.add(id, Outcome::Refused, "尚未安装");
        continue;
      }
      auto r = host_.call("UninstallTool", Json::array({id}));
      if (r) items_.add(id, Outcome::Ok, "已卸载");
      else items_.add(id, Outcome::Refused, r.error().message);
    }
    return doneItems();
  }

  // Installed tools without an update are reported Ok and skipped; tools not installed or having
  // an update go to runInstalls, so install also updates.
  Json install(const std::vector<std::string>& ids) {
    std::vector<std::string> todo;
    for (const auto& id : ids) {
      const Json* t = tool(id);
      if (!t) items_.add(id, Outcome::NotFound, "工具不存在：" + id);
      else if (installed(*t) && !hasUpdate(*t)) items_.add(id, Outcome::Ok, kSkipped);
      else todo.push_back(id);
    }
    runInstalls(todo);
    return doneItems();
  }

  Json update(const command::Request& r) {
    std::vector<std::string> todo;
    if (r.all) {
      for (const auto& t : toolList_) {
        if (installed(t) && hasUpdate(t)) todo.push_back(t.value("ID", ""));
      }
      order_ = todo;
    } else {
      for (const auto& id : r.ids) {
        const Json* t = tool(id);
        if (!t) items_.add(id, Outcome::NotFound, "工具不存在：" + id);
        else if (!installed(*t)) items_.add(id, Outcome::Refused, "尚未安装，请先获取");
        else if (!hasUpdate(*t)) items_.add(id, Outcome::Ok, "已是最新版本");
        else todo.push_back(id);
      }
    }
    runInstalls(todo);
    return doneItems();
  }

  // Duplicate ids in the file are handled once, at their first entry. Installed tools are skipped,
  // setup-kind tools with a usable program are recorded, and the rest are installed; then each
  // item runInstalls added counts as installed or failed.
  Json import(const Json& document) {
    auto entries = command::decodeInstalledSet(document);
    if (!entries) return done(Outcome::Refused, entries.error().message, nullptr);
    command::ImportSummary summary;
    std::vector<std::string> todo;
    std::set<std::string> seen;
    for (const auto& e : *entries) {
      if (!seen.insert(e.id).second) continue;
      order_.push_back(e.id);
      const Json* t = tool(e.id);
      if (!t) {
        items_.add(e.id, Outcome::NotFound, "工具不存在：" + e.id);
        summary.missing.push_back(e.id);
      } else if (installed(*t)) {
        items_.add(e.id, Outcome::Ok, kSkipped);
        ++summary.skipped;
      } else if (setupKind(*t) && recordProgram(e)) {
        ++summary.installed;
      } else {
        todo.push_back(e.id);
      }
    }
    // Items from this index on are the ones runInstalls adds, which lets the loop below count
    // them.
    const size_t before = items_.list.size();
    runInstalls(todo);
    for (size_t i = before; i < items_.list.size(); ++i) {
      if (items_.list[i].value("outcome", "") == "ok") ++summary.installed;
      else ++summary.failed;
    }
    // A hold the file carries is put on the tool it names, whether it was there before or just
    // installed; a tool that is not installed now has no row to hold.
    for (const auto& e : *entries) {
      // An entry without a hold makes no call. The loop walks every entry, duplicates included, so
      // the last entry for an id sets its final state. Only holds set to true count toward held,
      // and a no-such-tool rejection is not logged.
      if (!e.hold || !tool(e.id)) continue;
      auto held = host_.call("SetUpdateHold", Json::array({e.id, *e.hold}));
      if (held && *e.hold) ++summary.held;
      if (!held && !notFoundText(held.error().message)) logf("导入：{} 的暂停自动更新未能设置：{}", e.id, held.error().message);
    }
    return doneItems(summary.toJson());
  }

  // A setup-type tool whose exported program is on this machine and passes the checks of the
  // user's own choice is recorded as it is: its setup is not run again, nothing is searched.
  bool recordProgram(const command::InstalledEntry& e) {
    // A blank or whitespace-only program falls back to running setup; a SetToolProgram rejection
    // is logged and also returns false, so import puts the tool on the install list.
    if (trimSpace(e.program).empty()) return false;
    auto set = host_.call("SetToolProgram", Json::array({e.id, e.program}));
    if (!set) {
      logf("导入：{} 的程序位置 {} 不可用（{}），改为运行安装程序", e.id, e.program, set.error().message);
      return false;
    }
    items_.add(e.id, Outcome::Ok, "已记录程序位置：" + e.program);
    return true;
  }

  // Starts every install, forwards their progress and waits until each has ended.
  void runInstalls(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    // queue holds events not yet forwarded; last keeps each watched tool's latest event, which
    // decides when that tool has ended. The callback holds its own shared_ptr, so Shared lives as
    // long as the subscription does.
    struct Shared {
      std::mutex mu;
      std::condition_variable cv;
      std::deque<Json> queue;
      std::map<std::string, Json> last;
      std::set<std::string> watched;
    };
    auto shared = std::make_shared<Shared>();
    shared->watched.insert(ids.begin(), ids.end());
    int token = 0;
    if (host_.events) {
      // Only tool:progress events with an object payload and a watched toolId are kept; others are
      // dropped before the lock is taken or right after.
      token = host_.events->subscribe([shared](std::string_view event, const Json& payload) {
        if (event != "tool:progress" || !payload.is_object()) return;
        std::lock_guard lock(shared->mu);
        const std::string id = payload.value("toolId", "");
        if (!shared->watched.count(id)) return;
        shared->queue.push_back(payload);
        shared->last[id] = payload;
        shared->cv.notify_all();
      });
    }
    // Subscribing before starting the installs means an early progress event is not missed. A tool
    // whose InstallTool call is rejected gets its item at once and is not waited for.
    std::set<std::string> waiting;
    for (const auto& id : ids) {
      auto r = host_.call("InstallTool", Json::array({id}));
      if (r) {
        waiting.insert(id);
      } else {
        items_.add(id, notFoundText(r.error().message) ? Outcome::NotFound : Outcome::Refused, r.error().message);
      }
    }
    bool readerGone = false;
    while (!waiting.empty() && !readerGone) {
      std::deque<Json> batch;
      std::map<std::string, Json> last;
      {
        std::unique_lock lock(shared->mu);
        // Waits up to kPoll for events, then takes the whole queue and a copy of last, so sending
        // and checking happen outside the lock.
        shared->cv.wait_for(lock, kPoll, [&] { return !shared->queue.empty(); });
        batch.swap(shared->queue);
        last = shared->last;
      }
      for (const auto& p : batch) {
        // A failed send marks the reader gone; the loop then stops after this round, but installs
        // already started are not cancelled.
        if (!send_(command::progressFrame(p))) readerGone = true;
      }
      if (!send_(nullptr)) readerGone = true;  // a hung-up reader shows only when written to
      // A tool ends on an installed, error or canceled phase. Once the host no longer reports it
      // busy, it also ends: Ok if its last phase was done, Failed otherwise. For example, a tool
      // whose last event was a download and that is no longer busy ends as Failed.
      for (auto it = waiting.begin(); it != waiting.end();) {
        const std::string& id = *it;
        const auto l = last.find(id);
        const std::string phase = l == last.end() ? "" : l->second.value("phase", "");
        const std::string message = l == last.end() ? "" : l->second.value("message", "");
        bool ended = true;
        if (phase == "installed") items_.add(id, Outcome::Ok, message);
        else if (phase == "error" || phase == "canceled") items_.add(id, Outcome::Failed, message.empty() ? "已取消" : message);
        else if (!host_.isBusy(id)) {
          // The install task has ended: a setup program was started (its watch reports later), or
          // the task ended without a word.
          if (phase == "done") items_.add(id, Outcome::Ok, message);
          else items_.add(id, Outcome::Failed, "安装未完成");
        } else {
          ended = false;
        }
        it = ended ? waiting.erase(it) : std::next(it);
      }
    }
    // After the reader leaves, tools still waiting get no item; serve still tries to write the
    // result.
    if (host_.events) host_.events->unsubscribe(token);
    if (readerGone) logf("命令行：连接已断开，安装在后台继续");
  }

  const CommandHost& host_;
  const std::function<bool(const Json&)>& send_;
  std::map<std::string, Json> tools_;
  Json toolList_ = Json::array();
  Items items_;
  std::vector<std::string> order_;
};

}  // namespace

// Each call builds a fresh Session, so nothing carries over between requests.
Json CommandServer::answer(const command::Request& request, const std::function<bool(const Json&)>& send) {
  Session s(host_, send);
  return s.run(request);
}

// Each path ends in one result frame: read and decode errors become Refused with the error text,
// and the outcome of the final write is discarded.
void CommandServer::serve(ByteStream& stream) {
  auto body = command::readFrameBody(stream, command::kRequestTimeoutMs);
  Json result;
  if (!body) {
    result = command::resultFrame(command::Outcome::Refused, body.error().message, nullptr, nullptr);
  } else if (auto req = command::decodeRequest(*body); !req) {
    result = command::resultFrame(command::Outcome::Refused, req.error().message, nullptr, nullptr);
  } else {
    logf("命令行：{}", req->command);
    // A null frame is only a probe of the connection and is never written.
    std::function<bool(const Json&)> send = [&stream](const Json& frame) {
      // The probe reports whether the stream is still open.
      if (frame.is_null()) return stream.open();
      return stream.writeAll(command::encodeFrame(frame));
    };
    result = answer(*req, send);
  }
  (void)stream.writeAll(command::encodeFrame(result));
}

}  // namespace tamsel::app
