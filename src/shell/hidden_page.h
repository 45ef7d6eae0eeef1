// Gives the engine's renderer back while the window is out of sight (see page_discard.h for the
// rule): follows the window's visibility and the tools' progress, discards the page once the rule
// says so and makes it active again (the engine loads it anew) when the window shows or work starts.
// UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "shell/page_discard.h"

class QWebEnginePage;
class QWidget;

namespace tamsel::shell {

class HiddenPage : public QObject {
  Q_OBJECT
 public:
  HiddenPage(QWidget* window, QWebEnginePage* page, std::chrono::milliseconds delay, QObject* parent = nullptr);

  // Every event on its way to the page (the bridge's eventRaised): the tools' progress counts.
  void eventRaised(const QString& name, const QString& payload);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Reads the window's visibility into the rule, then acts on it.
  void follow();
  void act();
  void discard();

  QPointer<QWidget> window_;
  QPointer<QWebEnginePage> page_;
  DiscardRule rule_;
  QTimer timer_;
  bool refusalTold_ = false;
};

}  // namespace tamsel::shell
