// Qt's own X connection, in a process that runs a Qt GUI application.

#include <QGuiApplication>

#include "connection.h"

namespace x11 {

Display* QtDisplay() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return nullptr;
  auto* x11App = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11App ? x11App->display() : nullptr;
}

}  // namespace x11
