// Windows shows the client's notifications as the notification-area icon's balloon (the tray's
// showMessage, which Windows 10 and later turn into a toast), so there is no service of its own here.
#include "shell/notice_service.h"

namespace tamsel::shell {

std::unique_ptr<NoticeService> platformNoticeService(std::function<void(uint64_t id)>,
                                                     std::function<void(const std::string& line)>) {
  return nullptr;
}

}  // namespace tamsel::shell
