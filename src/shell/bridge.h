// The bridge between the page and the application object, published to the page's web channel as
// "tamselBridge". The page's invoke() arrives on the UI thread; the operation runs on a worker of the
// bridge's pool and its outcome comes back through settled(), queued to the UI thread. Every call is
// settled exactly once: a result, the operation's error text, or a message for a malformed call.
// Events from any thread reach the page through emitEvent. The bridge lives on the UI thread; stop()
// closes it to new calls and waits a bounded time for running ones.
//
// Events are lost while no document listens (the page reads the state it needs when it loads), with
// one exception: "ui:open", a notification's click, is an action rather than a state. The click that
// shows the window may reload a discarded page, so it is held until the current document subscribes
// to it (the bridge script reports each event's first subscription) and delivered then.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <QSet>

#include <optional>
#include <string_view>

#include "app/shell_client.h"
#include "core/common/json.h"
#include "shell/ui_thread.h"

class QWebEnginePage;

namespace tamsel::shell {

class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(app::ShellClient& client, QWebEnginePage* page, UiGate& gate, QObject* parent = nullptr);
  ~Bridge() override;

  // Sends a named event with its payload to the page. Any thread.
  void emitEvent(std::string_view name, const Json& payload);

  // Refuses new calls and waits up to `ms` for running ones; false when some still run.
  bool stop(int ms);

 public Q_SLOTS:
  // Called by the page: runs `name` with the JSON array `argsJson` and settles call `id`. Ids carry a
  // per-document token, so a result for a page that has since reloaded never settles a new call.
  void invoke(const QString& id, const QString& name, const QString& argsJson);
  // Called by the page: the current document has subscribed to `event`.
  void listening(const QString& event);

 Q_SIGNALS:
  void settled(const QString& id, bool ok, const QString& payload);
  void eventRaised(const QString& name, const QString& payload);

 private:
  bool fromOwnPage() const;
  void settle(const QString& id, bool ok, const std::string& payload);
  // UI thread: hands an event to the page, or holds it until the document listens.
  void raise(const QString& name, const QString& payload);
  // A new document (a load, or a discarded page): nothing listens until it says so.
  void forgetListeners();

  app::ShellClient& client_;
  QPointer<QWebEnginePage> page_;
  UiGate& gate_;
  QThreadPool pool_;
  bool stopped_ = false;
  // UI thread only.
  QSet<QString> listened_;
  std::optional<QString> heldOpen_;  // the latest "ui:open" no document has listened to yet
};

}  // namespace tamsel::shell
