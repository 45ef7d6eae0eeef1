#include "shell/hidden_page.h"

#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWidget>

#include <algorithm>

#include "core/common/log.h"

namespace tamsel::shell {

HiddenPage::HiddenPage(QWidget* window, QWebEnginePage* page, std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent), window_(window), page_(page), rule_(delay) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &HiddenPage::follow);
  // The engine may change the state itself (a page that becomes visible is made active).
  connect(page, &QWebEnginePage::lifecycleStateChanged, this, [this](QWebEnginePage::LifecycleState state) {
    if (state == QWebEnginePage::LifecycleState::Discarded) rule_.discarded();
    if (state == QWebEnginePage::LifecycleState::Active && rule_.isDiscarded()) {
      if (window_ && window_->isVisible()) {
        logf("页面：窗口已显示，重新载入页面");
      } else {
        logf("页面：有工具在安装或更新，重新载入已释放的页面");
      }
      rule_.activated();
    }
  });
  window->installEventFilter(this);
  // A window that never shows (a client the command line started) is out of sight from the start.
  QTimer::singleShot(0, this, &HiddenPage::follow);
}

bool HiddenPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                             event->type() == QEvent::WindowStateChange)) {
    // Visibility is settled once the event has been handled.
    QTimer::singleShot(0, this, &HiddenPage::follow);
  }
  return false;
}

void HiddenPage::eventRaised(const QString& name, const QString& payload) {
  if (name != QLatin1String("tool:progress")) return;
  const QJsonObject report = QJsonDocument::fromJson(payload.toUtf8()).object();
  const std::string toolId = report.value(QLatin1String("toolId")).toString().toStdString();
  const std::string phase = report.value(QLatin1String("phase")).toString().toStdString();
  const bool wasBusy = rule_.busy();
  rule_.progress(toolId, phase, DiscardRule::Clock::now());
  if (wasBusy != rule_.busy()) act();
}

void HiddenPage::follow() {
  if (!window_ || !page_) return;
  // Minimised to the task bar the window is still visible to Qt, and the page stays.
  if (window_->isVisible()) {
    rule_.shown();
    refusalTold_ = false;
  } else {
    rule_.hidden(DiscardRule::Clock::now());
  }
  act();
}

void HiddenPage::act() {
  if (!page_) return;
  if (rule_.wantsPage()) {
    // The engine also makes a page active as it becomes visible; either way the signal above logs.
    page_->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    rule_.activated();
  }
  const auto due = rule_.dueAt();
  if (!due) {
    timer_.stop();
    return;
  }
  const auto now = DiscardRule::Clock::now();
  if (*due <= now) {
    discard();
    return;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count() + 1;
  timer_.start(static_cast<int>(std::min<long long>(wait, 86400000)));
}

void HiddenPage::discard() {
  if (!window_ || !page_ || window_->isVisible()) return;
  // The engine freezes a page before it discards it; a visible page can be neither.
  page_->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
  page_->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
  if (page_->lifecycleState() == QWebEnginePage::LifecycleState::Discarded) {
    rule_.discarded();
    logf("页面：窗口已隐藏，释放页面进程");
    return;
  }
  // Refused (the engine keeps a page that DevTools inspects, for one): try again after a new delay,
  // saying so once while the window stays hidden.
  if (!refusalTold_) logf("页面：引擎未释放页面（状态 {}），稍后再试", static_cast<int>(page_->lifecycleState()));
  refusalTold_ = true;
  page_->setLifecycleState(QWebEnginePage::LifecycleState::Active);
  rule_.shown();
  rule_.hidden(DiscardRule::Clock::now());
  act();
}

}  // namespace tamsel::shell
