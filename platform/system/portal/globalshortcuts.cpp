// The program's keys through org.freedesktop.portal.GlobalShortcuts. Every
// call is asynchronous and every answer arrives on the program's thread, so
// nothing waits on the desktop: the windows, the keys the program already
// has and its requests work meanwhile, and a question the desktop asks can
// take as long as the user likes.
//
// The steps: Registry.Register with the program's app id (a desktop that
// binds only for a known program needs it; older portals have no Registry),
// CreateSession with a fixed session token (the desktop keeps one shortcut
// group for the program across starts) and, in KDE Plasma, the shortcuts
// themselves (Plasma 5.27 binds only those), then BindShortcuts, or in
// Plasma ListShortcuts first (binding again opens its settings page).
// Activated and Deactivated then come as signals of the portal object.

#include <unistd.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bus.h"
#include "platform/system/deferral.h"
#include "platform/system/desktopkeys.h"
#include "platform/system/keyhook.h"
#include "platform/system/session.h"
#include "platform/system/shortcutkeys.h"

namespace portal {
namespace {

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRegistry = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kAppId = QStringLiteral("org.snaprook.grabstow");
const QString kSessionToken = QStringLiteral("grabstow");
// Plasma's shortcut daemon, and its key codes (Qt's).
const QString kAccel = QStringLiteral("org.kde.kglobalaccel");
const QString kAccelInterface = QStringLiteral("org.kde.KGlobalAccel");
constexpr int kQtAlt = 0x08000000;
constexpr int kQtPrint = 0x01000009;
constexpr int kQtPause = 0x01000008;

// A call's own reply; the answer that follows may wait on the user.
constexpr int kCallTimeoutMs = 30000;
// CreateSession and ListShortcuts need no user.
constexpr int kAnswerTimeoutMs = 30000;
// A question the desktop asks (GNOME's "Add Keyboard Shortcuts").
constexpr int kQuestionTimeoutMs = 120000;

const char* const kStillWorks =
    "grabstow --capture, --capture-window, --panel and --quit, and key bindings made by hand "
    "(see the README), still work.";

// One shortcut as the portal passes it: a(sa{sv}).
struct Shortcut {
  QString id;
  QVariantMap properties;
};
using ShortcutList = QList<Shortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace
}  // namespace portal

Q_DECLARE_METATYPE(portal::Shortcut)
Q_DECLARE_METATYPE(portal::ShortcutList)

namespace portal {
namespace {

ShortcutList Requested() {
  ShortcutList list;
  for (const TShortcutSpec& spec : kShortcutSpecs)
    list.append({QString::fromLatin1(spec.id),
                 {{QStringLiteral("description"), QString::fromUtf8(spec.description)},
                  {QStringLiteral("preferred_trigger"), QString::fromLatin1(spec.trigger)}}});
  return list;
}

// The shortcuts of an answer's results, or of a signal's argument.
ShortcutList ShortcutsOf(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<ShortcutList>(value);
  return value.value<ShortcutList>();
}

// A trigger as letters and digits only, lower case: "ALT+Print", "Alt+Print"
// and "<Alt>Print" read alike.
QString Plain(const QString& trigger) {
  QString plain;
  for (const QChar c : trigger)
    if (c.isLetterOrNumber()) plain.append(c.toLower());
  return plain;
}

// Whether the desktop's description of a trigger names the key asked for;
// a description may list several keys, and may word them ("Press
// <Alt>Print" is GNOME's): the key asked for ends it, and no further
// modifier comes before.
bool Gives(const QString& description, const char* trigger) {
  static const char* const kModifiers[] = {"alt",   "shift", "ctrl",  "control",
                                           "super", "meta",  "hyper", "logo"};
  const QString wanted = Plain(QString::fromLatin1(trigger));
  for (const QString& part : description.split(QLatin1Char(','))) {
    const QString plain = Plain(part);
    if (!plain.endsWith(wanted)) continue;
    const QString before = plain.left(plain.size() - wanted.size());
    bool more = false;
    for (const char* modifier : kModifiers) more = more || before.contains(QLatin1String(modifier));
    if (!more) return true;
  }
  return false;
}

// How a user frees a key that the desktop's own screenshot tool keeps.
std::string FreeingOf(const std::string& key) {
  if (KdePlasmaSession())
    return "In System Settings, Shortcuts, free " + key +
           " (Spectacle keeps Print) and give it to Grabstow (see the README).";
  return "Free it from the desktop's screenshot tool (GNOME: gsettings set "
         "org.gnome.shell.keybindings show-screenshot-ui \"[]\", and the same for screenshot "
         "and screenshot-window; see the README), then start grabstow again.";
}

bool NotOffered(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
    case QDBusError::ServiceUnknown:
      return true;
    default:
      return false;
  }
}

class ShortcutsClient : public QObject {
  Q_OBJECT

 public:
  // A connection of its own: the portal takes the app id only as a
  // connection's first call, and Qt's own use of the shared one (its
  // platform theme reads the portal's settings) may come first. The
  // screenshots keep the shared one, and with it the permission that
  // desktops grant to programs without an app id.
  explicit ShortcutsClient(std::function<void()> windowCapture)
      : windowCapture_(std::move(windowCapture)),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                           QStringLiteral("grabstow-shortcuts"))) {}

  void Start() {
    if (!bus_.isConnected()) return;
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<ShortcutList>();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kRegistry, QStringLiteral("Register"));
    call << kAppId << QVariantMap();
    // Without a Registry (older portals) the program has no app id, which
    // those do not need.
    Call(call, [this](const QDBusMessage&) { CreateSession(); });
  }

 public Q_SLOTS:
  void Response(uint code, const QVariantMap& results) {
    if (pending_) std::exchange(pending_, nullptr)(code, results);
  }
  void Activated(const QDBusMessage& signal) { Key(signal, true); }
  void Deactivated(const QDBusMessage& signal) { Key(signal, false); }
  void ShortcutsChanged(const QDBusMessage& signal) {
    const QList<QVariant> args = signal.arguments();
    if (args.size() < 2 || !OurSession(args.at(0))) return;
    Check(ShortcutsOf(args.at(1)));
  }

 private:
  using Answer = std::function<void(uint code, const QVariantMap& results)>;

  // Sends a call; `done` gets its reply (an error reply too).
  void Call(const QDBusMessage& call, std::function<void(const QDBusMessage&)> done) {
    QDBusPendingCall pending = bus_.asyncCall(call, kCallTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
      watcher->deleteLater();
      done(watcher->reply());
    });
  }

  // A portal request: the call with a handle token in its options, then its
  // Response (subscribed before the call, or an early answer is lost).
  // `callFailed`, where given, takes a call the portal does not take.
  void Request(QDBusMessage call, QVariantMap options, int answerTimeoutMs, Answer answer,
               const char* what, std::function<void()> callFailed = nullptr) {
    const QString token = QStringLiteral("grabstow_%1_%2").arg(getpid()).arg(++requests_);
    options.insert(QStringLiteral("handle_token"), token);
    Listen(RequestPath(bus_, token));
    QList<QVariant> args = call.arguments();
    args.append(options);
    call.setArguments(args);
    pending_ = std::move(answer);
    const unsigned request = requests_;
    Call(call, [this, request, answerTimeoutMs, what,
                callFailed = std::move(callFailed)](const QDBusMessage& reply) {
      if (request != requests_ || !pending_) return;
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        pending_ = nullptr;
        if (callFailed) return callFailed();
        const QDBusError error(reply);
        // A portal without GlobalShortcuts (sway, GNOME before 48): the
        // hand-made bindings are the way there, as the README says.
        if (!NotOffered(error)) Fail(std::string("it refused (") + what + ")");
        return;
      }
      // Portals older than the token convention name another object.
      Listen(reply.arguments().constFirst().value<QDBusObjectPath>().path());
      QTimer::singleShot(answerTimeoutMs, this, [this, request] {
        if (request == requests_ && pending_) {
          // An answer that comes later still counts; it is said once now.
          Fail("it did not answer");
        }
      });
    });
  }

  void Listen(const QString& path) {
    if (path.isEmpty() || listened_.contains(path)) return;
    if (bus_.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                     SLOT(Response(uint, QVariantMap))))
      listened_.insert(path);
  }

  void CreateSession() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kShortcuts,
                                                       QStringLiteral("CreateSession"));
    QVariantMap options{{QStringLiteral("session_handle_token"), kSessionToken}};
    // Plasma 5.27 reads the shortcuts from here only.
    if (KdePlasmaSession())
      options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(Requested()));
    Request(
        call, options, kAnswerTimeoutMs,
        [this](uint code, const QVariantMap& results) {
          // A portal of a newer version may offer the interface while the
          // desktop's backend has none (sway, GNOME before 48): it fails
          // the session, which asks nothing, and the hand-made bindings
          // are the way there, as the README says.
          if (code == 1) return Fail("the question was cancelled");
          if (code != 0) return;
          session_ = results.value(QStringLiteral("session_handle")).toString();
          if (session_.isEmpty())
            session_ =
                results.value(QStringLiteral("session_handle")).value<QDBusObjectPath>().path();
          Subscribe();
          if (KdePlasmaSession())
            List();
          else
            Bind();
        },
        "CreateSession");
  }

  void Subscribe() {
    bus_.connect(kService, kPath, kShortcuts, QStringLiteral("Activated"), this,
                 SLOT(Activated(QDBusMessage)));
    bus_.connect(kService, kPath, kShortcuts, QStringLiteral("Deactivated"), this,
                 SLOT(Deactivated(QDBusMessage)));
    bus_.connect(kService, kPath, kShortcuts, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(ShortcutsChanged(QDBusMessage)));
  }

  // Plasma: what the session holds already (5.27 bound the shortcuts at
  // CreateSession; 6 keeps them from an earlier start).
  void List() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kShortcuts,
                                                       QStringLiteral("ListShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(session_));
    Request(
        call, {}, kAnswerTimeoutMs,
        [this](uint code, const QVariantMap& results) {
          const ShortcutList held = ShortcutsOf(results.value(QStringLiteral("shortcuts")));
          if (code == 0 && HoldsAll(held))
            Check(held);
          else
            Bind();
        },
        "ListShortcuts", [this] { Bind(); });
  }

  void Bind() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kShortcuts,
                                                       QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(Requested())
         << QString();
    Request(
        call, {}, kQuestionTimeoutMs,
        [this](uint code, const QVariantMap& results) {
          const ShortcutList bound = ShortcutsOf(results.value(QStringLiteral("shortcuts")));
          // GNOME's portal 48.0 answers a good bind with another code;
          // its results then hold the shortcuts.
          if (code == 1) return Fail("the question was cancelled");
          // GNOME 48.0 answers a cancelled question with that code too.
          if (code != 0 && bound.isEmpty())
            return Fail("the question was cancelled, or the desktop refused");
          // Plasma 5.27 answers with none, having bound them already.
          if (bound.isEmpty())
            CheckPlasmaKeys();
          else
            Check(bound);
        },
        "BindShortcuts");
  }

  static bool HoldsAll(const ShortcutList& held) {
    for (const TShortcutSpec& spec : kShortcutSpecs) {
      bool found = false;
      for (const Shortcut& shortcut : held) found = found || shortcut.id == QLatin1String(spec.id);
      if (!found) return false;
    }
    return true;
  }

  // The keys the desktop gave, against those asked for.
  void Check(const ShortcutList& given) {
    for (const TShortcutSpec& spec : kShortcutSpecs) {
      const Shortcut* shortcut = nullptr;
      for (const Shortcut& s : given)
        if (s.id == QLatin1String(spec.id)) shortcut = &s;
      QString trigger;
      if (shortcut != nullptr) {
        const QVariant description =
            shortcut->properties.value(QStringLiteral("trigger_description"));
        // A desktop that does not describe its triggers gives no sign.
        if (!description.isValid()) continue;
        trigger = description.toString().trimmed();
        if (Gives(trigger, spec.trigger)) continue;
      }
      NotGiven(spec, trigger);
    }
    CheckPlasmaKeys();
  }

  // The desktop gave the shortcut another key (`trigger`), or none.
  void NotGiven(const TShortcutSpec& spec, const QString& trigger) {
    const std::string key = KeyName(spec);
    std::string line = "the desktop did not give the program " + key;
    line += trigger.isEmpty() ? std::string(", so ") + key + " does nothing in it."
                              : " but " + trigger.toStdString() + ".";
    if (spec.virtualKey == VK_SNAPSHOT) line += " " + FreeingOf(key);
    line += std::string(" ") + kStillWorks;
    Say(line);
  }

  // Plasma 5.27's portal reports the triggers asked for even where another
  // component keeps the key; its shortcut daemon tells the keys it gave.
  void CheckPlasmaKeys() {
    if (!KdePlasmaSession()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kAccel, QStringLiteral("/kglobalaccel"), kAccelInterface, QStringLiteral("allComponents"));
    call.setAutoStartService(false);
    Call(call, [this](const QDBusMessage& reply) {
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
      QStringList paths;
      const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
      list.beginArray();
      while (!list.atEnd()) {
        QDBusObjectPath path;
        list >> path;
        paths.append(path.path());
      }
      list.endArray();
      // The group is named after the app id, or after the session token.
      for (const QString& component :
           {kAppId, kSessionToken, QStringLiteral("token_") + kSessionToken}) {
        QString path = component;
        path.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (paths.contains(QStringLiteral("/component/") + path)) return CheckPlasmaKeys(component);
      }
    });
  }

  void CheckPlasmaKeys(const QString& component) {
    for (const TShortcutSpec& spec : kShortcutSpecs) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          kAccel, QStringLiteral("/kglobalaccel"), kAccelInterface, QStringLiteral("shortcut"));
      call << QStringList{component, QString::fromLatin1(spec.id), QString(), QString()};
      Call(call, [this, &spec](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        const QList<int> keys = qdbus_cast<QList<int>>(reply.arguments().constFirst());
        const int wanted =
            (spec.alt ? kQtAlt : 0) | (spec.virtualKey == VK_SNAPSHOT ? kQtPrint : kQtPause);
        if (!keys.contains(wanted)) NotGiven(spec, QString());
      });
    }
  }

  static std::string KeyName(const TShortcutSpec& spec) {
    return std::string(spec.alt ? "Alt+" : "") +
           (spec.virtualKey == VK_SNAPSHOT ? "Print" : "Pause");
  }

  void Fail(const std::string& why) {
    Say("the desktop did not bind the program's keys (Print, Alt+Print, Pause, Alt+Pause): " + why +
        ". " + kStillWorks);
  }

  // Once per text: on standard error, and as a notification where the
  // desktop shows them (no notification server is started for it).
  void Say(const std::string& line) {
    if (said_.contains(QString::fromStdString(line))) return;
    said_.insert(QString::fromStdString(line));
    std::fprintf(stderr, "grabstow: %s\n", line.c_str());
    std::fflush(stderr);
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify.setAutoStartService(false);
    notify << QStringLiteral("Grabstow") << 0u << QStringLiteral("grabstow")
           << QStringLiteral("Grabstow's keys") << QString::fromStdString(line) << QStringList()
           << QVariantMap() << -1;
    bus_.asyncCall(notify);
  }

  bool OurSession(const QVariant& handle) const {
    const QString path = handle.canConvert<QDBusObjectPath>()
                             ? handle.value<QDBusObjectPath>().path()
                             : handle.toString();
    return !session_.isEmpty() && path == session_;
  }

  void Key(const QDBusMessage& signal, bool activated) {
    const QList<QVariant> args = signal.arguments();
    if (args.size() < 2 || !OurSession(args.at(0))) return;
    const std::vector<TShortcutKeyEvent> events =
        keys_.Signal(args.at(1).toString().toStdString(), activated, TShortcutKeys::Clock::now());
    if (events.empty()) return;
    // Such keys wait, as the keyboard's do, while a snapshot waits for the
    // desktop; whatever still gets here must not unwind into the event loop.
    RunOrDeferWork(kKeyEvents, [events, windowCapture = windowCapture_] {
      try {
        for (const TShortcutKeyEvent& e : events) {
          if (e.virtualKey != kWindowCapture) {
            DispatchKeyEvent(e.virtualKey, 0, e.down);
          } else if (windowCapture) {
            windowCapture();
          }
        }
      } catch (const std::exception&) {
      }
    });
  }

  std::function<void()> windowCapture_;
  QDBusConnection bus_;
  Answer pending_;
  unsigned requests_ = 0;
  QSet<QString> listened_;
  QString session_;
  TShortcutKeys keys_;
  QSet<QString> said_;
};

}  // namespace
}  // namespace portal

void BindDesktopKeys(std::function<void()> windowCapture) {
  if (!WaylandSession()) return;
  // Lives until the process ends.
  static portal::ShortcutsClient* client = new portal::ShortcutsClient(std::move(windowCapture));
  client->Start();
}

#include "globalshortcuts.moc"
