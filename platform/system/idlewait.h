#pragma once
// The wait after which memory kept between snapshots is given back: each
// snapshot starts it again, and the release runs once none has come for the
// idle time. Without an event loop the release never runs.

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

// timer is the caller's own, made on the first call and kept by the
// application object.
template <typename Release>
void RestartIdleWait(QPointer<QTimer>& timer, std::chrono::milliseconds idle, Release release) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  if (!timer) {
    timer = new QTimer(app);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, release);
  }
  timer->start(idle);  // restarts the wait
}
