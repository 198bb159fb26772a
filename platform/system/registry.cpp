// The window registry of this process, FindWindow and SendMessage. Windows
// of this process are found here without asking the X server; windows of
// other processes through the backend.

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "backend.h"
#include "winapi.h"

namespace {

struct Window {
  std::string className;
  std::string caption;
  WNDPROC proc;
  unsigned long native = 0;  // the X window that shows it, 0 before it exists
};

struct Registry {
  std::map<std::uintptr_t, Window> windows;  // by handle, in order of registration
  std::uintptr_t nextId = 1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}

// Handles of windows of other processes carry this bit beside the X window
// id (X ids use the low 29 bits); handles of our own windows never do.
constexpr std::uintptr_t kForeign = std::uintptr_t{1} << 31;

std::uintptr_t Id(HWND window) {
  return reinterpret_cast<std::uintptr_t>(window);
}
HWND ToHandle(std::uintptr_t id) {
  return reinterpret_cast<HWND>(id);
}

Window* Find(HWND window) {
  auto& windows = TheRegistry().windows;
  auto it = windows.find(Id(window));
  return it == windows.end() ? nullptr : &it->second;
}

bool Matches(const char* wanted, const std::string& actual) {
  return wanted == nullptr || actual == wanted;
}

}  // namespace

HWND RegisterWindow(const std::string& className, const std::string& caption, WNDPROC proc) {
  Registry& registry = TheRegistry();
  std::uintptr_t id = registry.nextId++;
  registry.windows[id] = Window{className, caption, std::move(proc), 0};
  return ToHandle(id);
}

void SetWindowCaption(HWND window, const std::string& caption) {
  if (Window* w = Find(window)) w->caption = caption;
}

void SetWindowNativeHandle(HWND window, unsigned long xWindow) {
  Window* w = Find(window);
  if (w == nullptr) return;
  if (w->native != 0 && w->native != xWindow) backend::WithdrawWindow(w->native);
  w->native = xWindow;
  if (xWindow != 0) backend::PublishWindow(xWindow, w->className);
}

void UnregisterWindow(HWND window) {
  Window* w = Find(window);
  if (w == nullptr) return;
  if (w->native != 0) backend::WithdrawWindow(w->native);
  TheRegistry().windows.erase(Id(window));
}

HWND LocalWindowFromNativeHandle(unsigned long xWindow) {
  for (const auto& [id, w] : TheRegistry().windows)
    if (w.native == xWindow && xWindow != 0) return ToHandle(id);
  return nullptr;
}

HWND FindWindow(const char* className, const char* windowName) {
  std::vector<unsigned long> own;
  for (const auto& [id, w] : TheRegistry().windows) {
    if (Matches(className, w.className) && Matches(windowName, w.caption)) return ToHandle(id);
    if (w.native != 0) own.push_back(w.native);
  }
  const unsigned long foreign = backend::FindForeignWindow(className, windowName, own);
  return foreign != 0 ? ToHandle(kForeign | foreign) : nullptr;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::uintptr_t id = Id(window);
  if (id & kForeign) {
    backend::SendForeignMessage(id & ~kForeign, message, wParam, lParam);
    return 0;
  }
  Window* w = Find(window);
  if (w == nullptr || !w->proc) return 0;
  // A copy: the handler may unregister its own window while it runs.
  const WNDPROC proc = w->proc;
  return proc(message, wParam, lParam);
}

bool ClaimDisplayName(const char* name) {
  return name != nullptr && backend::ClaimDisplayName(name);
}

int MessageBox(HWND, const char* text, const char* caption, UINT) {
  backend::ShowMessageBox(text ? text : "", caption ? caption : "");
  return IDOK;
}
