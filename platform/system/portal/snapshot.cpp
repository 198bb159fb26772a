// The portal answers a request by a Response signal on a request object of
// its own. The signal is received on a thread of its own. Meanwhile the
// program's thread runs a lively wait (deferral.h), for the call as for the
// answer: its windows paint and answer the window manager, while keys,
// messages and requests wait until the snapshot has ended, so that no event
// of the program is handled in its middle.
//
// The wait ends at the first of: the answer; the portal leaving the bus (its
// name loses the owner that took the request: no answer can come then); a
// bound that outlasts the desktops' own permission dialogs (GNOME gives up
// after 25 s and then never answers).

#include "snapshot.h"

#include <unistd.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "bus.h"
#include "platform/core/exceptions.h"
#include "platform/system/dbuscall.h"
#include "platform/system/deferral.h"
#include "platform/system/snapshotreasons.h"
#include "screenshotfile.h"

namespace portal {
namespace {

const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kBus = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

// The whole request, from the call to the answer: the portal starts on the
// first request (with its backends), and a desktop may ask the user first.
constexpr auto kRequestBound = std::chrono::seconds(30);

struct Answer {
  uint code = 0;
  QVariantMap results;
};

// How the wait for the answer ended.
struct Outcome {
  std::optional<Answer> answer;  // none: no answer can come, or none came in time
};

// Receives the request's Response signal, and the portal's leaving the bus,
// on its own thread.
class ResponseWaiter : public QObject {
  Q_OBJECT

 public:
  // Waits until the answer, the portal's leaving, or the deadline.
  Outcome Wait(std::chrono::steady_clock::time_point deadline) {
    wait_.Wait(
        [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          return answer_.has_value() || portalLeft_;
        },
        deadline);
    std::lock_guard<std::mutex> lock(mutex_);
    return Outcome{answer_};
  }
  void PortalLeft() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      portalLeft_ = true;
    }
    wait_.Wake();
  }

 public Q_SLOTS:
  void Response(uint code, const QVariantMap& results) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (answer_) return;
      answer_ = Answer{code, results};
    }
    wait_.Wake();
  }
  void NameOwnerChanged(const QString& name, const QString& oldOwner, const QString&) {
    // A portal started by our call arrives from no owner; the one that took
    // the request leaves with its owner.
    if (name == kService && !oldOwner.isEmpty()) PortalLeft();
  }

 private:
  std::mutex mutex_;
  TLivelyWait wait_;
  std::optional<Answer> answer_;
  bool portalLeft_ = false;
};

// The thread the waiter lives on, for one request. Subscriptions end before
// the thread does, and the thread before the waiter.
class Listener {
 public:
  explicit Listener(QDBusConnection bus) : bus_(std::move(bus)) {
    waiter_.moveToThread(&thread_);
    thread_.start();
    watching_ =
        bus_.connect(kBus, kBusPath, kBus, QStringLiteral("NameOwnerChanged"), {kService},
                     QString(), &waiter_, SLOT(NameOwnerChanged(QString, QString, QString)));
  }
  ~Listener() {
    for (const QString& path : paths_)
      bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), &waiter_,
                      SLOT(Response(uint, QVariantMap)));
    if (watching_)
      bus_.disconnect(kBus, kBusPath, kBus, QStringLiteral("NameOwnerChanged"), {kService},
                      QString(), &waiter_, SLOT(NameOwnerChanged(QString, QString, QString)));
    thread_.quit();
    thread_.wait();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void Listen(const QString& path) {
    if (paths_.contains(path)) return;
    if (bus_.connect(kService, path, kRequest, QStringLiteral("Response"), &waiter_,
                     SLOT(Response(uint, QVariantMap))))
      paths_.append(path);
  }
  // After the call: a portal that left before the subscription saw it.
  void CheckPortalPresent() {
    QDBusConnectionInterface* names = bus_.interface();
    if (names != nullptr && !names->isServiceRegistered(kService).value()) waiter_.PortalLeft();
  }
  Outcome Wait(std::chrono::steady_clock::time_point deadline) { return waiter_.Wait(deadline); }

 private:
  QDBusConnection bus_;
  QThread thread_;
  ResponseWaiter waiter_;
  QStringList paths_;
  bool watching_ = false;
};

QString NextToken() {
  static unsigned counter = 0;
  return QStringLiteral("snaprook_%1_%2").arg(getpid()).arg(++counter);
}

// Tells the portal that the request is given up. GNOME's question stays up
// all the same, and an answer given to it later is not stored: the next
// request asks again.
void CloseRequest(QDBusConnection& bus, const QString& path) {
  bus.send(QDBusMessage::createMethodCall(kService, path, kRequest, QStringLiteral("Close")));
}

}  // namespace

std::optional<TBitmap> GrabScreen(bool /*activeWindowOnly*/, std::uint64_t screenPixels) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) throw Exception(kSnapshotNoPortal);
  const struct timespec started = RequestClock();
  const auto deadline = std::chrono::steady_clock::now() + kRequestBound;
  const QString token = NextToken();

  Listener listener(bus);
  QString request = RequestPath(bus, token);
  listener.Listen(request);
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
  const QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("interactive"), false},
                            {QStringLiteral("modal"), false}};
  call << QString() << options;
  const QDBusMessage reply = CallLively(bus, call, deadline);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    throw Exception(kSnapshotNoPortal);
  // Portals older than the token convention name another object.
  request = reply.arguments().constFirst().value<QDBusObjectPath>().path();
  listener.Listen(request);
  listener.CheckPortalPresent();

  const Outcome outcome = listener.Wait(deadline);
  if (!outcome.answer) {
    CloseRequest(bus, request);
    throw Exception(kSnapshotNoAnswer);
  }
  if (outcome.answer->code != 0) throw Exception(kSnapshotRefused);
  const QString uri = outcome.answer->results.value(QStringLiteral("uri")).toString();
  return LoadScreenshotFile(uri.toStdString(), started, MaxScreenshotFileSize(screenPixels));
}

}  // namespace portal

#include "snapshot.moc"
