#pragma once
// The protocol by which processes of ours find and message each other's
// windows on the display: its atoms and what both ends share. The sender
// (find, send, wait for the answer: x11/sender.cpp) uses Xlib only, so that
// the command grabstow links no toolkit; the receiver (publish, the event
// filter, the answers and the signs of life: x11/windows.cpp) runs in the
// Qt program.
//
// Every process of ours lists the X windows of its registered windows in a
// property of the root window; a lookup reads that list (one round trip) and
// verifies each candidate's WM_CLASS and title, so entries of ended
// processes do no harm and are dropped when met. Windows of other programs
// are found by their WM_CLASS among the window manager's clients and the
// root window's children, which holds unmapped top-level windows too.
//
// A message to another process travels as a client message to its window,
// naming a window of the sender's that receives the answer: the handler's
// result, or its failure with the text in a property of that window. From
// the moment the message arrives until it is answered, a thread of the
// receiver's sends the sender a sign of life every few seconds while the
// program's thread works or waits in an event loop: while the handler saves
// a file, shows a modal box or lets the message wait behind another. A
// stopped or vanished receiver sends none, and neither does one whose
// thread is stuck in a system call. The sender waits for the answer, the
// window's end, or a silence of kAnswerBoundSeconds.

#include <X11/Xlib.h>

#include <set>

namespace x11 {

inline constexpr const char* kListAtom = "_SNAPROOK_WINDOWS";
inline constexpr const char* kMessageAtom = "_SNAPROOK_MESSAGE";
inline constexpr const char* kAnswerAtom = "_SNAPROOK_MESSAGE_ANSWER";
inline constexpr const char* kAliveAtom = "_SNAPROOK_MESSAGE_ALIVE";
inline constexpr const char* kFailureAtom = "_SNAPROOK_MESSAGE_FAILURE";

// Removes the windows from the root list, under a server grab so that no
// other process's change is lost in between.
void RemoveFromList(Display* dpy, const std::set<unsigned long>& gone);

}  // namespace x11
