// The web page that hosts the app: it may only ever show app://tamsel/. Links to other places open in
// the system browser; every other navigation away, and every new window, is refused. UI thread only.
#pragma once

#include <QWebEnginePage>

namespace tamsel::shell {

class WebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

  static bool isAppUrl(const QUrl& url);
  // Schemes that a clicked link may hand to the system.
  static bool isExternalLink(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
};

}  // namespace tamsel::shell
