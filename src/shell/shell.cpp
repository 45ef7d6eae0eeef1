#include "shell/shell.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPalette>
#include <QStyleFactory>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/common/log.h"
#include "core/selfupdate/version.h"
#include "shell/bridge.h"
#include "shell/drawing.h"
#include "shell/engine_switches.h"
#include "shell/hidden_page.h"
#include "shell/main_window.h"
#include "shell/page_files.h"
#include "shell/page_scheme.h"
#include "shell/qt_shell_port.h"
#include "shell/quit_signals.h"
#include "shell/session_bus.h"
#include "shell/web_page.h"

namespace tamsel::shell {
namespace {

// How long the end of the run waits for bound calls still running before the process ends anyway.
constexpr int kCallDrainMs = 1500;

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 256}) {
    icon.addFile(QStringLiteral(":/icons/tamsel-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

// Dialogs, menus and the frame follow the page's dark look.
void applyDarkTheme(QApplication& app) {
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p;
  const QColor base = backgroundColor();
  const QColor panel(32, 35, 41);
  const QColor text(230, 232, 236);
  const QColor accent(64, 140, 255);
  p.setColor(QPalette::Window, base);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, panel);
  p.setColor(QPalette::AlternateBase, base);
  p.setColor(QPalette::ToolTipBase, panel);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, panel);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, QColor(140, 145, 155));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 124, 132));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 124, 132));
  app.setPalette(p);
}

// The web channel's client library and our bridge, as one script in one function scope.
Result<QString> bridgeScript() {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QFile bridge(QStringLiteral(":/shell/bridge.js"));
  if (!channel.open(QIODevice::ReadOnly)) return Error{"web channel script not found in the Qt libraries"};
  if (!bridge.open(QIODevice::ReadOnly)) return Error{"bridge script not embedded"};
  return QStringLiteral("(function () {\n") + QString::fromUtf8(channel.readAll()) + QStringLiteral("\n") +
         QString::fromUtf8(bridge.readAll()) + QStringLiteral("\n})();\n");
}

Status checkDisplay() {
#if defined(Q_OS_LINUX)
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!platform || !*platform) && (!display || !*display) && (!wayland || !*wayland)) {
    return Error{"no display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
  }
#endif
  return okStatus();
}

}  // namespace

Shell::Shell(int& argc, char** argv) : argc_(argc), argv_(argv) {
#if defined(Q_OS_WIN)
  // A dark window frame on Windows 10 and later.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "windows:darkmode=2");
#endif
}

Shell::~Shell() {
  gate_.close();
  listener_.stop();
  hiddenPage_.reset();
  port_.reset();
  bridge_.reset();
  window_.reset();
}

Status Shell::run(app::ShellClient& client) {
  if (Status display = checkDisplay(); !display) return display;
  registerPageScheme();
  // The engine's GL work shares the window's GL context; with a software scene graph there is none,
  // and asking for the shared one would load the GL driver anyway.
  if (!applySoftwareDrawing()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(QStringLiteral("tamsel"));
  QCoreApplication::setApplicationVersion(
      QString::fromUtf8(selfupdate::appVersion.data(), static_cast<qsizetype>(selfupdate::appVersion.size())));
  appArgs_ = withEngineSwitches(std::vector<std::string>(argv_, argv_ + argc_),
                               qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
  for (std::string& arg : appArgs_) appArgv_.push_back(arg.data());
  appArgc_ = static_cast<int>(appArgs_.size());
  appArgv_.push_back(nullptr);
  app_ = std::make_unique<QApplication>(appArgc_, appArgv_.data());
  releaseSoftwareDrawingVariable();
  app_->setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName(QStringLiteral("tamsel"));
  const QIcon icon = appIcon();
  app_->setWindowIcon(icon);
  applyDarkTheme(*app_);

  auto script = bridgeScript();
  if (!script.ok()) return script.error();

  // Nothing of the page is kept on disk: the profile is off the record.
  profile_ = new QWebEngineProfile(app_.get());
  profile_->installUrlSchemeHandler(QByteArray(kPageScheme.data(), kPageScheme.size()),
                                    new PageSchemeHandler(profile_));
  QWebEngineScript inject;
  inject.setName(QStringLiteral("tamsel-bridge"));
  inject.setSourceCode(*script);
  inject.setInjectionPoint(QWebEngineScript::DocumentCreation);
  inject.setWorldId(QWebEngineScript::MainWorld);
  inject.setRunsOnSubFrames(false);
  profile_->scripts()->insert(inject);

  window_ = std::make_unique<MainWindow>([&client] { return client.OnBeforeClose(); });
  auto* page = new WebPage(profile_, window_->view());
  page->setBackgroundColor(backgroundColor());
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  window_->view()->setPage(page);

  bridge_ = std::make_unique<Bridge>(client, page, gate_);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("tamselBridge"), bridge_.get());
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  port_ = std::make_unique<QtShellPort>(window_.get(), bridge_.get(), icon, gate_);

  // Read once: the tests and the page bench shorten the delay; nothing else changes it.
  const char* delayText = std::getenv("TAMSEL_DISCARD_AFTER_MS");
  const auto delay = discardDelayFrom(delayText);
  hiddenPage_ = std::make_unique<HiddenPage>(window_.get(), page, delay.value_or(kDefaultDiscardDelay));
  QObject::connect(bridge_.get(), &Bridge::eventRaised, hiddenPage_.get(), &HiddenPage::eventRaised);
  std::string listenError;
  // A command needs the started client (catalog, store); one that arrives during start-up waits.
  listener_.onCommand([this, &client](ByteStream& stream) {
    while (!started_.load()) {
      if (!stream.open()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client.serveCommand(stream);
  });
  const bool listening = listener_.start([port = port_.get()] { port->activate(); }, &listenError);

  if (!startHidden_) window_->show();
  client.startup(*port_);
  started_ = true;
  if (startHidden_) logf("由命令行启动，不显示窗口");
  // A termination signal quits as the tray's or the page's quit does, shut-down hook included.
  QuitSignals quitSignals([&client] { (void)client.call("QuitApp", Json::array()); });
  if (!listening) logf("单实例：无法接收激活请求：{}", listenError);
  if (auto bus = appliedSessionBusFallback()) logf("会话总线：未找到，改用 {}，不自动启动", *bus);
  if (delayText && *delayText) {
    if (delay) logf("页面：窗口隐藏 {} 毫秒后释放页面进程", delay->count());
    else logf("页面：TAMSEL_DISCARD_AFTER_MS 的值无效（{}），按默认 60 秒", delayText);
  }
  page->load(QUrl(QString::fromUtf8(kStartUrl.data(), static_cast<qsizetype>(kStartUrl.size()))));

  app_->exec();

  gate_.close();
  listener_.stop();
  client.Shutdown();
  const bool drained = bridge_->stop(kCallDrainMs);
  port_->detachBridge();
  if (!drained) {
    // A bound call is still inside the application object, which the process entry is about to
    // destroy; ending here is the only way that cannot touch freed state.
    logf("退出时仍有调用未结束，直接结束进程");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  hiddenPage_.reset();
  window_->hide();
  return okStatus();
}

}  // namespace tamsel::shell
