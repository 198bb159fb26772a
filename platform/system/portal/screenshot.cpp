// The portal answers a request by a Response signal on a request object of
// its own. The signal is received on a thread of its own, so that the
// program's thread simply waits for it, as it waits for the X server's image
// in an X11 session: no event of the program (a key, a message) is handled
// in the middle of a snapshot.

#include "screenshot.h"

#include <unistd.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QThread>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/core/exceptions.h"
#include "platform/system/snapshotreasons.h"
#include "screenshotfile.h"

namespace portal {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal starts on the first request (with its backends); a desktop may
// ask the user before it answers.
constexpr int kCallTimeoutMs = 30000;
constexpr auto kAnswerTimeout = std::chrono::seconds(60);

struct Answer {
  uint code = 0;
  QVariantMap results;
};

// Receives the request's Response signal on its own thread.
class ResponseWaiter : public QObject {
  Q_OBJECT

 public:
  std::optional<Answer> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kAnswerTimeout, [this] { return answer_.has_value(); });
    return answer_;
  }

 public Q_SLOTS:
  void Response(uint code, const QVariantMap& results) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (answer_) return;
      answer_ = Answer{code, results};
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Answer> answer_;
};

// The thread the waiter lives on, for one request. Subscriptions end before
// the thread does, and the thread before the waiter.
class Listener {
 public:
  explicit Listener(QDBusConnection bus) : bus_(std::move(bus)) {
    waiter_.moveToThread(&thread_);
    thread_.start();
  }
  ~Listener() {
    for (const QString& path : paths_)
      bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), &waiter_,
                      SLOT(Response(uint, QVariantMap)));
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
  std::optional<Answer> Wait() { return waiter_.Wait(); }

 private:
  QDBusConnection bus_;
  QThread thread_;
  ResponseWaiter waiter_;
  QStringList paths_;
};

// The request object the portal will make for our token: the subscription
// must exist before the call, or an early answer is lost.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString NextToken() {
  static unsigned counter = 0;
  return QStringLiteral("snaprook_%1_%2").arg(getpid()).arg(++counter);
}

// Pixels of the whole desktop, in the program's coordinates and at the
// screens' scale.
std::uint64_t ScreenPixels() {
  std::uint64_t pixels = 0;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QSize size = screen->geometry().size() * screen->devicePixelRatio();
      pixels +=
          static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height());
    }
  // Without a screen to go by: the largest image taken from another program.
  return pixels != 0 ? pixels : std::uint64_t{16384} * 16384;
}

}  // namespace

TBitmap GrabScreen() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) throw Exception(kSnapshotNoPortal);
  const struct timespec started = RequestClock();
  const QString token = NextToken();

  Listener listener(bus);
  listener.Listen(RequestPath(bus, token));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
  const QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("interactive"), false},
                            {QStringLiteral("modal"), false}};
  call << QString() << options;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    throw Exception(kSnapshotNoPortal);
  // Portals older than the token convention name another object.
  listener.Listen(reply.arguments().constFirst().value<QDBusObjectPath>().path());

  const std::optional<Answer> answer = listener.Wait();
  if (!answer) throw Exception(kSnapshotNoAnswer);
  if (answer->code != 0) throw Exception(kSnapshotRefused);
  const QString uri = answer->results.value(QStringLiteral("uri")).toString();
  return LoadScreenshotFile(uri.toStdString(), started, MaxScreenshotFileSize(ScreenPixels()));
}

}  // namespace portal

#include "screenshot.moc"
