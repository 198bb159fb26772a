// The portal answers a request by a Response signal on a request object of
// its own. The signal is received on a thread of its own, so that the
// program's thread simply waits for it, as it waits for the X server's image
// in an X11 session: no event of the program (a key, a message) is handled
// in the middle of a snapshot.

#include "screenshot.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QObject>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/core/exceptions.h"
#include "platform/system/imageimport.h"

namespace portal {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

constexpr const char* kNoPortal = "The desktop offers no screenshot portal";
constexpr const char* kRefused = "The desktop refused the screenshot";
constexpr const char* kNoAnswer = "The desktop did not answer the screenshot request";
constexpr const char* kUnreadable = "The desktop's screenshot cannot be read";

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

struct timespec Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Written since the request began (a second's grace for file systems with
// coarse clocks): then the portal made it for us, and it goes.
void DeleteIfMadeSince(const QString& file, const struct timespec& since) {
  const QByteArray path = QFile::encodeName(file);
  struct stat info {};
  if (stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (info.st_mtim.tv_sec + 1 < since.tv_sec) return;
  unlink(path.constData());
}

}  // namespace

TBitmap GrabScreen() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) throw Exception(kNoPortal);
  const struct timespec started = Now();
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
    throw Exception(kNoPortal);
  // Portals older than the token convention name another object.
  listener.Listen(reply.arguments().constFirst().value<QDBusObjectPath>().path());

  const std::optional<Answer> answer = listener.Wait();
  if (!answer) throw Exception(kNoAnswer);
  if (answer->code != 0) throw Exception(kRefused);
  const QUrl uri(answer->results.value(QStringLiteral("uri")).toString());
  if (!uri.isLocalFile()) throw Exception(kUnreadable);
  const QString file = uri.toLocalFile();
  QFile png(file);
  if (!png.open(QIODevice::ReadOnly)) throw Exception(kUnreadable);
  const QByteArray data = png.readAll();
  png.close();
  DeleteIfMadeSince(file, started);
  try {
    return DecodeClipboardImage(data.constData(), static_cast<std::size_t>(data.size()), "png");
  } catch (const EInvalidGraphic&) {
    throw Exception(kUnreadable);
  }
}

}  // namespace portal

#include "screenshot.moc"
