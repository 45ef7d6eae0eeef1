/*
 * Serves the embedded page under the app scheme from the Qt resources below :/page/. The handler
 * denies other methods, other hosts and paths pageFileFor refuses, and answers not found when no
 * resource has that name.
 */
#include "shell/page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/page_files.h"

namespace tamsel::shell {

void registerPageScheme() {
  QWebEngineUrlScheme scheme(QByteArray(kPageScheme.data(), kPageScheme.size()));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: the page counts as a secure context. CORS-enabled: module scripts are fetched in CORS
  // mode and would not load otherwise.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kPageHost.data(), kPageHost.size())) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // FullyEncoded keeps percent escapes as sent, so pageFileFor sees the '%' and refuses them
  // instead of their decoded form.
  const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  auto file = pageFileFor(std::string_view(path.constData(), path.size()));
  if (!file) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QFile resource(QStringLiteral(":/page/") + QString::fromStdString(*file));
  if (!resource.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray body = resource.readAll();
  const std::string mime = mimeTypeFor(*file);
  // rfind at position 0 is a prefix test: only text/html types get the policy meta.
  if (mime.rfind("text/html", 0) == 0) {
    std::string html = withContentSecurityPolicy(std::string_view(body.constData(), body.size()));
    body = QByteArray(html.data(), static_cast<qsizetype>(html.size()));
  }
  // Parented to the job, so the buffer is deleted together with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(mime), buffer);
}

}  // namespace tamsel::shell
