#include "platform/system/display.h"

#include <X11/Xlib.h>
#include <unistd.h>
#include <cstdlib>

#include "connection.h"

std::string DisplayProblem() {
  if (x11::Connection() != nullptr) return {};
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return "cannot open display: DISPLAY is not set";
  return std::string("cannot open display \"") + name + "\"";
}

namespace {
// Xlib calls this for any of the process's connections, Qt's included; it
// must not return, or Xlib ends the process through exit() from wherever the
// error struck.
[[noreturn]] int OnDisplayLost(Display*) {
  _exit(1);
}
}  // namespace

void EndProcessWhenDisplayIsLost() {
  XSetIOErrorHandler(OnDisplayLost);
}
