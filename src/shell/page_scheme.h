// Serves the embedded page from memory under app://tamsel/. Registered once before the application
// object exists (registerPageScheme) and installed on the web profile; requests arrive on the UI
// thread. Only GET is answered; unknown files get "not found", paths leaving the folder "denied".
#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace tamsel::shell {

// Must run before QApplication is created.
void registerPageScheme();

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace tamsel::shell
