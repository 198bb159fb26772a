#include "dbuscall.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <algorithm>

#include "deferral.h"

QDBusMessage CallLively(const QDBusConnection& bus, const QDBusMessage& call,
                        std::chrono::steady_clock::time_point deadline) {
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  QDBusPendingCall pending =
      bus.asyncCall(call, static_cast<int>(std::max<long long>(timeout.count(), 1)));
  TLivelyWait wait;
  QDBusPendingCallWatcher watcher(pending);
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&wait] { wait.Wake(); });
  wait.Wait([&pending] { return pending.isFinished(); }, deadline);
  return pending.isFinished() ? pending.reply() : QDBusMessage();
}
