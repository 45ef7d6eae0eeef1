#include "shell/bridge.h"

#include <QWebEnginePage>

#include "core/common/log.h"
#include "shell/page_files.h"

namespace tamsel::shell {

Bridge::Bridge(app::ShellClient& client, QWebEnginePage* page, UiGate& gate, QObject* parent)
    : QObject(parent), client_(client), page_(page), gate_(gate) {
  // Dialogs block their worker until the user answers, so a handful of threads is kept free for the
  // quick calls the page makes meanwhile.
  pool_.setMaxThreadCount(16);
  pool_.setExpiryTimeout(30000);
  if (page) {
    connect(page, &QWebEnginePage::loadStarted, this, &Bridge::forgetListeners);
    connect(page, &QWebEnginePage::lifecycleStateChanged, this, [this](QWebEnginePage::LifecycleState state) {
      if (state == QWebEnginePage::LifecycleState::Discarded) forgetListeners();
    });
  }
}

Bridge::~Bridge() { stop(0); }

bool Bridge::fromOwnPage() const {
  if (!page_) return false;
  const QUrl url = page_->url();
  return url.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size()) &&
         url.host() == QLatin1String(kPageHost.data(), kPageHost.size());
}

void Bridge::settle(const QString& id, bool ok, const std::string& payload) {
  QString text = QString::fromStdString(payload);
  QPointer<Bridge> self(this);
  // settled() must be emitted on the UI thread, where the web channel lives; the check runs there
  // too, so a bridge destroyed meanwhile is never touched.
  gate_.post([self, id, ok, text] {
    if (self) Q_EMIT self->settled(id, ok, text);
  });
}

void Bridge::invoke(const QString& id, const QString& name, const QString& argsJson) {
  if (stopped_) {
    settle(id, false, "客户端正在退出");
    return;
  }
  if (!fromOwnPage()) {
    settle(id, false, "只有客户端自己的页面可以调用");
    return;
  }
  auto args = parseJson(argsJson.toStdString());
  if (!args.ok() || !args->is_array()) {
    settle(id, false, "调用参数必须是 JSON 数组");
    return;
  }
  std::string op = name.toStdString();
  pool_.start([this, id, op = std::move(op), args = std::move(*args)] {
    Result<std::string> result = Error{"调用失败"};
    try {
      result = client_.call(op, args);
    } catch (const std::exception& e) {
      // The client returns errors as values; this guards the promise against a stray exception.
      logf("调用 {} 时异常：{}", op, e.what());
      result = Error{std::string("调用异常：") + e.what()};
    }
    if (result.ok()) {
      settle(id, true, *result);
    } else {
      settle(id, false, result.error().message);
    }
  });
}

namespace {
const QString kOpenEvent = QStringLiteral("ui:open");
}  // namespace

void Bridge::emitEvent(std::string_view name, const Json& payload) {
  QString eventName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  QString text = QString::fromStdString(dumpJsonCompact(payload));
  QPointer<Bridge> self(this);
  gate_.post([self, eventName, text] {
    if (self) self->raise(eventName, text);
  });
}

void Bridge::raise(const QString& name, const QString& payload) {
  if (name == kOpenEvent && !listened_.contains(name)) {
    // A later click replaces an earlier one: the user wants the last place they clicked.
    heldOpen_ = payload;
    logf("页面尚未就绪，点击的目标等页面载入后再打开");
    return;
  }
  Q_EMIT eventRaised(name, payload);
}

void Bridge::listening(const QString& event) {
  if (!fromOwnPage()) return;
  listened_.insert(event);
  if (event == kOpenEvent && heldOpen_) {
    const QString payload = *heldOpen_;
    heldOpen_.reset();
    Q_EMIT eventRaised(event, payload);
  }
}

void Bridge::forgetListeners() { listened_.clear(); }

bool Bridge::stop(int ms) {
  stopped_ = true;
  return pool_.waitForDone(ms);
}

}  // namespace tamsel::shell
