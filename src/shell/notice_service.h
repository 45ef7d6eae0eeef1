// The platform's own notification service, where it has one apart from the tray's balloon: the
// freedesktop notification interface on the session bus (posix/). On Windows there is none here and
// the tray's balloon carries the notifications (win32/ says so). Free of Qt's types, so the Windows
// side compiles on its own.
//
// Threads: created, used and destroyed on the UI thread; its reports come on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tamsel::shell {

struct ServiceNotice {
  uint64_t id = 0;  // the client's number, reported back on a click
  std::string appName;
  std::string title;
  std::string body;
  std::string actionLabel;
};

class NoticeService {
 public:
  virtual ~NoticeService() = default;
  // Hands the notice to the service; `outcome(false)` when the service could not take it (no
  // service on the bus, an error reply), so that the caller can show it another way.
  virtual void show(const ServiceNotice& notice, std::function<void(bool shown)> outcome) = 0;
};

// The platform's service; nullptr where there is none. `activated(id)` reports a click (the
// notification's default action); `log` takes lines already formatted.
std::unique_ptr<NoticeService> platformNoticeService(std::function<void(uint64_t id)> activated,
                                                     std::function<void(const std::string& line)> log);

}  // namespace tamsel::shell
