// The window registry of this process, FindWindow and SendMessage. Windows
// of this process are found here without asking the X server; windows of
// other processes through the backend.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "backend.h"
#include "deferral.h"
#include "winapi.h"

namespace {

struct Window {
  std::string className;
  std::string caption;
  WNDPROC proc;
  std::function<TWorkKind(UINT)> kindOf;  // none: every message runs at once
  unsigned long native = 0;               // the X window that shows it, 0 before it exists
};

// Ids start at 1, so no handle equals nullptr, and they are not reused: a handle kept after its
// window was unregistered finds nothing.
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

// The pointer stays good while other windows come and go, since map nodes do not move, but not
// past the erasing of its own entry.
Window* Find(HWND window) {
  auto& windows = TheRegistry().windows;
  auto it = windows.find(Id(window));
  return it == windows.end() ? nullptr : &it->second;
}

// Null matches anything; an empty string matches only an empty name.
bool Matches(const char* wanted, const std::string& actual) {
  return wanted == nullptr || actual == wanted;
}

}  // namespace

HWND RegisterWindow(const std::string& className, const std::string& caption, WNDPROC proc) {
  Registry& registry = TheRegistry();
  std::uintptr_t id = registry.nextId++;
  registry.windows[id] = Window{className, caption, std::move(proc), nullptr, 0};
  return ToHandle(id);
}

void SetWindowWorkKinds(HWND window, std::function<TWorkKind(UINT message)> kindOf) {
  if (Window* w = Find(window)) w->kindOf = std::move(kindOf);
}

void SetWindowCaption(HWND window, const std::string& caption) {
  if (Window* w = Find(window)) w->caption = caption;
}

// A recreated X window replaces the old one, which is withdrawn first. The same id again is only
// published anew, and 0 just withdraws.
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
  // Comes before the erase, which destroys the entry w points to.
  if (w->native != 0) backend::WithdrawWindow(w->native);
  TheRegistry().windows.erase(Id(window));
}

// Windows not yet shown all hold 0, so an xWindow of 0 must match none of them.
HWND LocalWindowFromNativeHandle(unsigned long xWindow) {
  for (const auto& [id, w] : TheRegistry().windows)
    if (w.native == xWindow && xWindow != 0) return ToHandle(id);
  return nullptr;
}

// Among several matches of this process the one registered first wins, even when another process
// has a match too. The backend is asked only after the whole registry has failed, and gets the X
// ids of our own windows along with the names.
HWND FindWindow(const char* className, const char* windowName) {
  std::vector<unsigned long> own;
  for (const auto& [id, w] : TheRegistry().windows) {
    if (Matches(className, w.className) && Matches(windowName, w.caption)) return ToHandle(id);
    if (w.native != 0) own.push_back(w.native);
  }
  const unsigned long foreign = backend::FindForeignWindow(className, windowName, own);
  // X id 0x2400007 becomes handle 0x82400007; SendRequest clears the bit again to get the X id
  // back.
  return foreign != 0 ? ToHandle(kForeign | foreign) : nullptr;
}

namespace {

// Delivers the message to the window's handler as running work of its kind
// (deferral.h), owing `reply`'s answer.
LRESULT RunLocal(HWND window, UINT message, WPARAM wParam, LPARAM lParam, TOwedReply reply) {
  Window* w = Find(window);
  if (w == nullptr || !w->proc) {
    reply.Reply(0);
    return 0;
  }
  const TWorkKind kind = w->kindOf ? w->kindOf(message) : kEveryKind;
  return DeliverMessage(kind, std::move(reply),
                        [window, message, wParam, lParam]() -> std::optional<LRESULT> {
                          Window* w = Find(window);
                          if (w == nullptr || !w->proc) return std::nullopt;  // gone meanwhile
                          // A copy: the handler may unregister its own window.
                          const WNDPROC proc = w->proc;
                          return proc(message, wParam, lParam);
                        });
}

}  // namespace

TOwedReply::TOwedReply(TOwedReply&& other) noexcept : senders_(std::move(other.senders_)) {
  // Leaves the source owing nothing, so its destructor does not forget senders that now belong to
  // this object.
  other.senders_.clear();
}

TOwedReply& TOwedReply::operator=(TOwedReply&& other) noexcept {
  if (this != &other) {
    // Senders still waiting on the old value would otherwise be overwritten without the backend
    // being told.
    if (Owed()) backend::ForgetForeignSenders(senders_);
    senders_ = std::move(other.senders_);
    other.senders_.clear();
  }
  return *this;
}

TOwedReply::~TOwedReply() {
  if (Owed()) backend::ForgetForeignSenders(senders_);
}

void TOwedReply::Join(TOwedReply&& other) {
  senders_.insert(senders_.end(), other.senders_.begin(), other.senders_.end());
  other.senders_.clear();
}

void TOwedReply::Reply(LRESULT result) {
  if (!Owed()) return;
  backend::AnswerForeignSenders(senders_, result, nullptr);
  // With the list empty, a second Reply or Fail does nothing, and neither does the destructor.
  senders_.clear();
}

void TOwedReply::Fail(const std::string& reason) {
  if (!Owed()) return;
  backend::AnswerForeignSenders(senders_, 0, &reason);
  senders_.clear();
}

void AdoptForeignSender(TOwedReply& reply, unsigned long sender) {
  reply.senders_.push_back(sender);
}

void DeliverForeignMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                           unsigned long sender) {
  TOwedReply reply;
  AdoptForeignSender(reply, sender);
  RunLocal(window, message, wParam, lParam, std::move(reply));
}

TMessageAnswer SendRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::uintptr_t id = Id(window);
  if (id & kForeign) return backend::SendForeignMessage(id & ~kForeign, message, wParam, lParam);
  TMessageAnswer answer;
  answer.result = RunLocal(window, message, wParam, lParam, TOwedReply());
  return answer;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendRequest(window, message, wParam, lParam).result;
}

int MessageBox(HWND, const char* text, const char* caption, UINT) {
  backend::ShowMessageBox(text ? text : "", caption ? caption : "");
  return IDOK;
}
