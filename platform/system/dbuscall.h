#pragma once
// A D-Bus method call that the program's thread waits for in a lively wait
// (deferral.h): its windows paint and answer the window manager meanwhile,
// and keys, messages and form events wait until the call has ended.

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>

// The reply, an error reply (NoReply when the bus gave up at the deadline),
// or an invalid message when the deadline passed without either.
QDBusMessage CallLively(const QDBusConnection& bus, const QDBusMessage& call,
                        std::chrono::steady_clock::time_point deadline);
