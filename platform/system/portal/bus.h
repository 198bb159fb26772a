#pragma once
// The desktop portal's names on the session bus, and the request object it
// makes for a call, shared by the screenshot and the shortcut clients.

#include <QDBusConnection>
#include <QString>

namespace portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The request object the portal will make for a call with this handle_token
// from this connection: the subscription to its Response must exist before
// the call, or an early answer is lost.
inline QString RequestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

}  // namespace portal
