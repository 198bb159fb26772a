// Requests to another process's window without the window registry; and the
// display's single-instance claim, which both the command and the resident
// program take.

#include "request.h"

#include "backend.h"

unsigned long FindForeignWindow(const char* className, const char* windowName) {
  return backend::FindForeignWindow(className, windowName, {});
}

TMessageAnswer SendForeignRequest(unsigned long window, UINT message, WPARAM wParam,
                                  LPARAM lParam) {
  return backend::SendForeignMessage(window, message, wParam, lParam);
}

bool ClaimDisplayName(const char* name) {
  return name != nullptr && backend::ClaimDisplayName(name);
}
