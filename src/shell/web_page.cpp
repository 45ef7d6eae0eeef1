#include "shell/web_page.h"

#include <QDesktopServices>
#include <QTimer>

#include "core/common/log.h"
#include "shell/page_files.h"

namespace tamsel::shell {
namespace {

// Stands in for the window a link with target="_blank" or window.open() asks for: it never shows
// anything, hands the first address it is sent to the system browser when it is a link we allow,
// and removes itself.
class ExternalLinkPage : public QWebEnginePage {
 public:
  ExternalLinkPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    QTimer::singleShot(10000, this, &QObject::deleteLater);  // nothing was ever loaded into it
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (WebPage::isExternalLink(url)) QDesktopServices::openUrl(url);
    deleteLater();
    return false;
  }
};

}  // namespace

bool WebPage::isAppUrl(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size()) &&
         url.host() == QLatin1String(kPageHost.data(), kPageHost.size());
}

bool WebPage::isExternalLink(const QUrl& url) {
  const QString scheme = url.scheme();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto");
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isAppUrl(url)) return true;
  if (type == NavigationTypeLinkClicked && isExternalLink(url)) {
    QDesktopServices::openUrl(url);
  }
  return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return new ExternalLinkPage(profile(), this); }

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
  // Only errors are worth a line in the client log; the page's own chatter is not.
  if (level == ErrorMessageLevel) {
    logf("页面脚本错误：{}（{}:{}）", message.toStdString(), source.toStdString(), line);
  }
}

}  // namespace tamsel::shell
