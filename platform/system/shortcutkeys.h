#pragma once
// The program's own keys as the desktop reports them (its GlobalShortcuts
// portal: Activated at a key's press, Deactivated at its release), turned
// into the key events the hook chain is given for the same keys, so that a
// shortcut does exactly what the key does through the hook: Print Screen's
// press puts the screen (with Alt the active window) on the clipboard, its
// release sends it on; Pause and Alt+Pause act on their press.
//
// Desktops differ: one repeats Activated while the key is held, one sends
// Activated and Deactivated together at the press, one may lose a release.
// A repeated Activated adds nothing, a Deactivated without its Activated
// does nothing, and a pair at once is one press.

#include <chrono>
#include <map>
#include <string>
#include <vector>

// The shortcuts the program asks the desktop for: id, the key asked for
// (in the portal's trigger form), and what the key does.
struct TShortcutSpec {
  const char* id;
  const char* trigger;
  const char* description;
  unsigned virtualKey;
  bool alt;
};
extern const TShortcutSpec kShortcutSpecs[4];

// Not a key: the active window to the clipboard, as Alt+Print's press does
// through the hook, sent as the window request (`grabstow
// --capture-window`) so that a desktop's refusal is said, not dropped.
constexpr unsigned kWindowCapture = 0;

// A key event for DispatchKeyEvent, or kWindowCapture.
struct TShortcutKeyEvent {
  unsigned virtualKey;
  bool down;
  bool operator==(const TShortcutKeyEvent& other) const {
    return virtualKey == other.virtualKey && down == other.down;
  }
};

class TShortcutKeys {
 public:
  using Clock = std::chrono::steady_clock;
  // An Activated later than this after the last one of the same shortcut,
  // with no Deactivated between, is a new press whose release was lost. The
  // desktops that repeat do so every 40 ms, but the first repeat comes after
  // the keyboard's repeat delay (0.6-0.7 s by default), and on a busy
  // machine the desktop or this program may see it half a second or more
  // late: a held key must stay one press.
  static constexpr Clock::duration kRepeatGap = std::chrono::seconds(3);

  // The key events for a signal of shortcut `id` (activated: Activated,
  // else Deactivated) at `now`; none for an id the program did not ask for.
  std::vector<TShortcutKeyEvent> Signal(const std::string& id, bool activated,
                                        Clock::time_point now);

 private:
  std::map<std::string, Clock::time_point> held_;  // shortcuts down, last Activated
};
