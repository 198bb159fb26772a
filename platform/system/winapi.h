#pragma once
// The operating-system services the program and the hook library are written
// against: keyboard hooks, the window registry with FindWindow and
// SendMessage, and the message box. The X11 backend lives in x11/.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;
struct HWND__;
using HWND = HWND__*;  // nullptr: no window
struct HHOOK__;
using HHOOK = HHOOK__*;  // nullptr: no hook
using HINSTANCE = void*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

constexpr UINT WM_USER = 0x0400;
constexpr int WH_KEYBOARD = 2;
constexpr int HC_ACTION = 0;
constexpr int HC_NOREMOVE = 3;

constexpr unsigned VK_PAUSE = 0x13;
constexpr unsigned VK_SNAPSHOT = 0x2C;

constexpr UINT MB_OK = 0;
constexpr int IDOK = 1;

// Keyboard hooks. One chain per process; the newest hook is called first.
// Returns nullptr if the hook could not be installed (no display, no XInput2).
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE module, std::uint32_t threadId);
// Removes a hook; false for a handle that is not installed.
BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the hook installed before `hook`; 0 when there is none.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// A top-level window of any process on the display with this class name and
// caption (nullptr matches any), also while it is hidden; nullptr if none.
HWND FindWindow(const char* className, const char* windowName);
// To a window of this process: runs its handler now and returns its result.
// To a window of another process: delivers the message to that process's
// handler and waits for its answer (SendRequest); returns the result, 0
// when there was none.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// How a message to a window ended.
enum class TAnswer {
  kAnswered,  // the handler returned, or answered early: result
  kFailed,    // the handler failed: failure is the text of its error box
  kEnded,     // the window went away before an answer came
  kNoAnswer,  // the process gave no sign of life for kAnswerBoundSeconds
};
struct TMessageAnswer {
  TAnswer answer = TAnswer::kAnswered;
  LRESULT result = 0;
  std::string failure;  // UTF-8
};
// A process that works on a message, or has it waiting, shows a sign of life
// at least every few seconds; the sender waits this long for one.
constexpr int kAnswerBoundSeconds = 30;
// SendMessage that tells how the message ended. A sender in another process
// waits until the handler answers (ReplyMessage, ReplyMessageFailure, or its
// return), the window goes away, or the process gives no sign of life.
TMessageAnswer SendRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The answer that the handler of a message owes the senders waiting in other
// processes (none for a message from this process). Move-only; dropped
// unanswered, its senders see no more signs of life from it.
class TOwedReply {
 public:
  TOwedReply() = default;
  TOwedReply(TOwedReply&& other) noexcept;
  TOwedReply& operator=(TOwedReply&& other) noexcept;
  ~TOwedReply();
  bool Owed() const { return !senders_.empty(); }
  // The other's senders get this one's answer as well.
  void Join(TOwedReply&& other);
  void Reply(LRESULT result);
  void Fail(const std::string& reason);

 private:
  friend void AdoptForeignSender(TOwedReply& reply, unsigned long sender);
  std::vector<unsigned long> senders_;
};
// Inside a message's handler: answers its sender now, while the handler goes
// on. False when nobody waits (the message came from this process, or it was
// answered already).
BOOL ReplyMessage(LRESULT result);
// The same as a failure with its reason (the text of the error box).
BOOL ReplyMessageFailure(const std::string& reason);

// Claims the name on the display for this process until it ends (the
// server drops the claim with the process's connection). False when another
// process holds it, or there is no display. One process per display wins
// however many try at once.
bool ClaimDisplayName(const char* name);

// A modal message box; works before the application object exists.
// Returns IDOK.
int MessageBox(HWND owner, const char* text, const char* caption, UINT style);

// The window registry used by platform/forms. Each form registers itself with
// its class name, caption and message handler, and reports the X window that
// shows it whenever that window is created or recreated (the layer then sets
// WM_CLASS on it so that other processes find it).
using WNDPROC = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;
HWND RegisterWindow(const std::string& className, const std::string& caption, WNDPROC proc);
void SetWindowCaption(HWND window, const std::string& caption);
void SetWindowNativeHandle(HWND window, unsigned long xWindow);
void UnregisterWindow(HWND window);
