// What the application core needs from the desktop shell: events to the page, dialogs, the main
// window, the notification-area icon and desktop notifications. The Qt shell implements it; tests
// use a FakeShell. Every method may be called from any thread; implementations hand work to their
// UI thread themselves.
// Window coordinates are screen pixels, the same space as workArea() and cursorPosition().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::app {

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int width = 0;
  int height = 0;
};

// left, top, right, bottom of the primary screen's available area.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct FileFilter {
  std::string displayName;  // "可执行文件 (*.exe)"
  std::string pattern;      // "*.exe"
};

struct OpenFileOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string defaultDirectory;
};

// A save dialog: `defaultPath` is the file name offered (may include its folder).
struct SaveFileOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string defaultPath;
};

struct FolderOptions {
  std::string title;
  std::string defaultDirectory;
};

// The callbacks the client hands to the notification-area icon.
struct TrayCallbacks {
  std::string Title;
  std::string Tooltip;
  std::function<bool()> ShouldHideToTray;
  std::function<void()> OnShow;
  std::function<void()> OnQuit;
  std::function<void(std::string_view line)> Logf;  // lines already formatted
};

// The notification-area icon. Start returns at once; the flags are atomic; Hide, Show and Dispose are
// safe from any thread, Dispose more than once.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void Start(TrayCallbacks callbacks) = 0;
  virtual bool Ready() const = 0;
  virtual bool IsHidden() const = 0;
  virtual void Hide() = 0;
  virtual void Show() = 0;
  virtual void Dispose() = 0;
};

// One desktop notification: `id` is the client's number for it, which a click reports back.
struct DesktopNotice {
  uint64_t id = 0;
  std::string appName;      // "Tamsel工具箱"
  std::string title;
  std::string body;
  std::string actionLabel;  // the default action's label where the service shows one ("打开")
};

// What the notification service reports to the client. Called on the shell's thread.
struct NoticeCallbacks {
  // The window came to the front (shown, not minimised, the active window) or left it; also once
  // at the start with the state then.
  std::function<void(bool front)> OnFront;
  // The user clicked notification `id` (or chose its default action).
  std::function<void(uint64_t id)> OnActivated;
  std::function<void(std::string_view line)> Logf;  // lines already formatted
};

// The platform's notification service, with the window's state it needs. start and show return at
// once; every method is safe from any thread, dispose more than once; nothing is reported after it.
class DesktopNotices {
 public:
  virtual ~DesktopNotices() = default;
  virtual void start(NoticeCallbacks callbacks) = 0;
  virtual void show(DesktopNotice notice) = 0;
  virtual void dispose() = 0;
};

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Sends a named event with its JSON payload to the page.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Dialogs block the calling (worker) thread until the user answers. An empty text means the
  // user cancelled; an error means the dialog itself failed.
  virtual Result<std::string> openFileDialog(const OpenFileOptions& options) = 0;
  virtual Result<std::string> chooseFolderDialog(const FolderOptions& options) = 0;
  virtual Result<std::string> saveFileDialog(const SaveFileOptions& options) = 0;

  virtual void showWindow() = 0;      // shown, restored if minimised, brought forward
  virtual void hideWindow() = 0;
  virtual void minimiseWindow() = 0;
  virtual bool windowVisible() = 0;
  virtual bool windowMinimised() = 0;
  virtual Size windowSize() = 0;
  virtual void setWindowSize(Size size) = 0;
  virtual Point windowPosition() = 0;
  virtual void setWindowPosition(Point topLeft) = 0;
  virtual std::optional<Rect> workArea() = 0;
  virtual std::optional<Point> cursorPosition() = 0;

  // The shell's notification-area icon, created once; nullptr when the shell has none.
  virtual std::shared_ptr<Tray> createTray() = 0;
  // The desktop notifications, created once; nullptr when the shell has none.
  virtual std::shared_ptr<DesktopNotices> createNotices() { return nullptr; }

  // Asks the shell to stop; it then calls the shut-down hook and returns from its loop.
  virtual void quit() = 0;

  // Gives up the single-instance lock early (quit and shut-down do this so that a restarted client
  // can take over); the process entry releases it in any case when it returns.
  virtual void releaseSingleInstance() {}
};

}  // namespace tamsel::app
