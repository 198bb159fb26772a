/*
 * Turns a shortcut's signals into key events by remembering, for each id that is down, when it was
 * last activated. Signal finds the id's table entry, tells from held_ whether a press, a repeat or
 * a release has come, and has Press and Release append the events in order.
 */
#include "shortcutkeys.h"

#include "keyhook.h"

const TShortcutSpec kShortcutSpecs[4] = {
    {"capture", "Print", "Capture the screen (to the destination chosen in the control panel)",
     VK_SNAPSHOT, false},
    {"capture-window", "ALT+Print", "Copy the active window to the clipboard", VK_SNAPSHOT, true},
    {"panel", "Pause", "Open the control panel", VK_PAUSE, false},
    {"quit", "ALT+Pause", "Quit Grabstow", VK_PAUSE, true},
};

namespace {

const TShortcutSpec* Find(const std::string& id) {
  for (const TShortcutSpec& spec : kShortcutSpecs)
    if (id == spec.id) return &spec;
  return nullptr;
}

// Alt goes down before the key and up after it, as a hand does it: the
// hook reads Alt from the key state at both the press and the release.
void Press(const TShortcutSpec& spec, std::vector<TShortcutKeyEvent>& events) {
  if (spec.alt && spec.virtualKey == VK_SNAPSHOT) {
    events.push_back({kWindowCapture, true});
    return;
  }
  if (spec.alt) events.push_back({VK_MENU, true});
  events.push_back({spec.virtualKey, true});
}

void Release(const TShortcutSpec& spec, std::vector<TShortcutKeyEvent>& events) {
  // Press sent kWindowCapture alone, so no key is down to let up; held_ still tracks the id, which
  // keeps repeats from asking for another capture.
  if (spec.alt && spec.virtualKey == VK_SNAPSHOT) return;
  events.push_back({spec.virtualKey, false});
  if (spec.alt) events.push_back({VK_MENU, false});
}

}  // namespace

std::vector<TShortcutKeyEvent> TShortcutKeys::Signal(const std::string& id, bool activated,
                                                     Clock::time_point now) {
  std::vector<TShortcutKeyEvent> events;
  const TShortcutSpec* spec = Find(id);
  if (spec == nullptr) return events;
  const auto held = held_.find(id);
  if (!activated) {
    if (held == held_.end()) return events;
    held_.erase(held);
    Release(*spec, events);
    return events;
  }
  if (held != held_.end()) {
    const bool repeat = now - held->second < kRepeatGap;
    // Moved on for repeats too, so the gap runs from the last signal: activations at 0, 2 and 4 s
    // stay one press.
    held->second = now;
    if (repeat) return events;
    // The lost release goes first: for "quit", Pause up, Alt up, then Alt down, Pause down.
    Release(*spec, events);
  }
  held_[id] = now;
  Press(*spec, events);
  return events;
}
