// The keyboard hook chain of this process and the key state behind lParam.
// Everything runs on the program's one thread; hooks may be added, removed
// and the chain re-entered (a hook's message handler runs a modal loop that
// reads further keys) while a hook is running.

#include <bitset>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "backend.h"
#include "keyhook.h"

namespace {

struct Hook {
  std::uintptr_t id;
  HOOKPROC proc;
  bool withSource;
};

struct Chain {
  std::vector<Hook> hooks;  // oldest first; the newest is called first
  std::uintptr_t nextId = 1;
  std::uintptr_t running = 0;  // the hook being called (innermost), 0 none
  bool sourceStarted = false;
};

Chain& TheChain() {
  static Chain* chain = new Chain;  // lives until the process ends
  return *chain;
}

struct KeyState {
  std::bitset<512> down;   // keys down now, by key id
  std::bitset<512> alt;    // the Alt keys among them
  std::bitset<512> print;  // the Print Screen keys among them
  std::chrono::steady_clock::time_point printPressedAt{};
  bool printReleaseOnly = false;  // the last Print Screen event: a release without its press
};

KeyState& Keys() {
  static KeyState* keys = new KeyState;
  return *keys;
}

PrintScreenAction& Action() {
  static PrintScreenAction* action = new PrintScreenAction;
  return *action;
}

HHOOK ToHandle(std::uintptr_t id) {
  return reinterpret_cast<HHOOK>(id);
}
std::uintptr_t FromHandle(HHOOK hook) {
  return reinterpret_cast<std::uintptr_t>(hook);
}

// Calls the hook at the given index of the chain, marking it as running.
LRESULT CallAt(std::size_t index, int code, WPARAM wParam, LPARAM lParam) {
  Chain& chain = TheChain();
  const Hook hook = chain.hooks[index];
  const std::uintptr_t outer = std::exchange(chain.running, hook.id);
  const LRESULT result = hook.proc(code, wParam, lParam);
  chain.running = outer;
  return result;
}

// Index of the hook with this id, or -1.
long IndexOf(std::uintptr_t id) {
  const auto& hooks = TheChain().hooks;
  for (std::size_t i = 0; i < hooks.size(); ++i)
    if (hooks[i].id == id) return static_cast<long>(i);
  return -1;
}

HHOOK Add(HOOKPROC proc, bool withSource) {
  Chain& chain = TheChain();
  const std::uintptr_t id = chain.nextId++;
  chain.hooks.push_back({id, proc, withSource});
  return ToHandle(id);
}

std::size_t KeyIndex(unsigned virtualKey, unsigned keyId) {
  return keyId != 0 ? (keyId & 0xFF) : 256 + (virtualKey & 0xFF);
}

}  // namespace

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE, std::uint32_t) {
  if (idHook != WH_KEYBOARD || proc == nullptr) return nullptr;
  Chain& chain = TheChain();
  if (!chain.sourceStarted) {
    if (!backend::StartKeySource()) return nullptr;
    chain.sourceStarted = true;
  }
  return Add(proc, true);
}

HHOOK AddKeyboardHook(HOOKPROC proc) {
  return proc ? Add(proc, false) : nullptr;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  Chain& chain = TheChain();
  const long index = IndexOf(FromHandle(hook));
  if (index < 0) return false;
  chain.hooks.erase(chain.hooks.begin() + index);
  bool sourceNeeded = false;
  for (const Hook& h : chain.hooks) sourceNeeded = sourceNeeded || h.withSource;
  if (chain.sourceStarted && !sourceNeeded) {
    backend::StopKeySource();
    chain.sourceStarted = false;
  }
  return true;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  // The hook before `hook`; for a handle that is not in the chain (a hook
  // that failed to install keeps a null handle), the one before the hook
  // that is running now.
  long index = IndexOf(FromHandle(hook));
  if (index < 0) index = IndexOf(TheChain().running);
  if (index <= 0) return 0;
  return CallAt(static_cast<std::size_t>(index - 1), code, wParam, lParam);
}

LRESULT CallKeyboardHooks(int code, WPARAM wParam, LPARAM lParam) {
  const auto& hooks = TheChain().hooks;
  if (hooks.empty()) return 0;
  return CallAt(hooks.size() - 1, code, wParam, lParam);
}

void DispatchKeyEvent(unsigned virtualKey, unsigned keyId, bool down) {
  KeyState& keys = Keys();
  const std::size_t key = KeyIndex(virtualKey, keyId);
  const bool wasDown = keys.down[key];
  keys.down[key] = down;
  if (virtualKey == VK_MENU) keys.alt[key] = down;
  if (virtualKey == VK_SNAPSHOT) {
    keys.print[key] = down;
    if (down && !wasDown) keys.printPressedAt = std::chrono::steady_clock::now();
    keys.printReleaseOnly = !down && !wasDown;
  }
  const bool altHeld = keys.alt.any();

  LPARAM lParam = 1;  // repeat count
  lParam |= static_cast<LPARAM>(keyId & 0xFF) << 16;
  if (altHeld) lParam |= KF_ALTDOWN;
  if (wasDown) lParam |= KF_REPEAT;
  if (!down) lParam |= KF_UP;

  if (virtualKey == VK_SNAPSHOT && down && !wasDown && Action()) Action()(altHeld);
  CallKeyboardHooks(HC_ACTION, virtualKey, lParam);
}

PrintScreenAction SetPrintScreenAction(PrintScreenAction action) {
  return std::exchange(Action(), std::move(action));
}

TKeyPress LastPrintScreenPress() {
  return {Keys().print.any(), Keys().printPressedAt, Keys().printReleaseOnly};
}

bool AltKeyDown() {
  return Keys().alt.any();
}

void ResetKeyState() {
  Keys() = KeyState{};
}
