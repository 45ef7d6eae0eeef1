// Notifications through org.freedesktop.Notifications on the session bus, called directly rather
// than through the tray icon's message: Qt's tray hands its message to that interface only when
// the desktop has a StatusNotifier host, and otherwise draws a balloon of its own beside an X tray
// icon, which many desktops do not have at all. The notification service is there on every common
// Linux desktop, tray or not, and answers a click with ActionInvoked on our id.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <map>

#include "shell/notice_service.h"

namespace tamsel::shell {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The key of the action a click on the notification's body invokes.
const QString kDefaultAction = QStringLiteral("default");
// Notifications whose click is still followed; the oldest go first.
constexpr size_t kFollowed = 32;

class FreedesktopNotices : public QObject, public NoticeService {
  Q_OBJECT
 public:
  FreedesktopNotices(std::function<void(uint64_t)> activated, std::function<void(const std::string&)> log)
      : activated_(std::move(activated)), log_(std::move(log)) {}

  void show(const ServiceNotice& notice, std::function<void(bool)> outcome) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      sayOnce("通知：没有会话总线，不能使用通知服务");
      outcome(false);
      return;
    }
    if (!listening_) {
      // Any sender: the service may start (or restart) after us; ids are matched against ours.
      bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
      bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
      listening_ = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tamsel"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    call << QString::fromStdString(notice.appName) << uint(0) << QStringLiteral("tamsel")
         << QString::fromStdString(notice.title) << QString::fromStdString(notice.body)
         << QStringList{kDefaultAction, QString::fromStdString(notice.actionLabel)} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    const uint64_t id = notice.id;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, id, outcome = std::move(outcome)](QDBusPendingCallWatcher* w) {
                       QDBusPendingReply<uint> reply = *w;
                       w->deleteLater();
                       if (reply.isError()) {
                         sayOnce("通知：通知服务不可用（" + reply.error().name().toStdString() + "）");
                         outcome(false);
                         return;
                       }
                       unavailableSaid_ = false;
                       follow(reply.value(), id);
                       outcome(true);
                     });
  }

 private Q_SLOTS:
  void onActionInvoked(uint serviceId, const QString& action) {
    auto it = followed_.find(serviceId);
    if (it == followed_.end()) return;
    // Only the default action is offered; a service that names another still meant ours.
    (void)action;
    const uint64_t id = it->second;
    if (activated_) activated_(id);
  }
  void onClosed(uint serviceId, uint /*reason*/) { followed_.erase(serviceId); }

 private:
  void follow(uint serviceId, uint64_t id) {
    followed_[serviceId] = id;
    order_.push_back(serviceId);
    while (order_.size() > kFollowed) {
      followed_.erase(order_.front());
      order_.erase(order_.begin());
    }
  }
  // Said once until the service takes a notification again, not for every notification.
  void sayOnce(const std::string& line) {
    if (unavailableSaid_) return;
    unavailableSaid_ = true;
    if (log_) log_(line);
  }

  std::function<void(uint64_t)> activated_;
  std::function<void(const std::string&)> log_;
  bool listening_ = false;
  bool unavailableSaid_ = false;
  std::map<uint, uint64_t> followed_;  // the service's id -> ours
  std::vector<uint> order_;
};

}  // namespace

std::unique_ptr<NoticeService> platformNoticeService(std::function<void(uint64_t id)> activated,
                                                     std::function<void(const std::string& line)> log) {
  return std::make_unique<FreedesktopNotices>(std::move(activated), std::move(log));
}

}  // namespace tamsel::shell

#include "freedesktop_notices.moc"
