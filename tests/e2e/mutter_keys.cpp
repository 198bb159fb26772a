// Types keys through mutter's RemoteDesktop interface, as a keyboard would:
// the compositor sees them and runs its key bindings. One remote-desktop
// session is held from start to end, so that the indicator mutter shows for
// it stays put. Prints "ready" once the session runs; then each line on
// stdin is a list of X keysyms in hex: "ff61" presses and releases the key,
// "+ffe9" presses, "-ffe9" releases. "ok" answers a line once mutter has
// taken all of it, "error: ..." one it refused. Ends at the end of stdin.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QStringList>
#include <QTextStream>

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");

bool Key(QDBusInterface& session, unsigned keysym, bool pressed, QTextStream& out) {
  const QDBusMessage reply = session.call(QStringLiteral("NotifyKeyboardKeysym"), keysym, pressed);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    out << "error: " << reply.errorMessage() << Qt::endl;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  QTextStream in(stdin);
  QDBusInterface desktop(kService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kService);
  const QDBusReply<QDBusObjectPath> path = desktop.call(QStringLiteral("CreateSession"));
  if (!path.isValid()) {
    out << "error: " << path.error().message() << Qt::endl;
    return 1;
  }
  QDBusInterface session(kService, path.value().path(), kService + QStringLiteral(".Session"));
  const QDBusMessage started = session.call(QStringLiteral("Start"));
  if (started.type() == QDBusMessage::ErrorMessage) {
    out << "error: " << started.errorMessage() << Qt::endl;
    return 1;
  }
  out << "ready" << Qt::endl;
  QString line;
  while (in.readLineInto(&line)) {
    bool ok = true;
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const bool press = !word.startsWith(QLatin1Char('-'));
      const bool release = !word.startsWith(QLatin1Char('+'));
      bool number = false;
      const unsigned keysym = word.mid(press && release ? 0 : 1).toUInt(&number, 16);
      if (!number) {
        out << "error: not a keysym: " << word << Qt::endl;
        ok = false;
        break;
      }
      if ((press && !Key(session, keysym, true, out)) ||
          (release && !Key(session, keysym, false, out))) {
        ok = false;
        break;
      }
    }
    if (ok) out << "ok" << Qt::endl;
  }
  session.call(QStringLiteral("Stop"));
  return 0;
}
