#pragma once
// Virtual-key codes of X keysyms.

#include <X11/X.h>

namespace x11 {

// The virtual-key code of a key's base (unshifted) keysym; VK_UNKNOWN for a
// keysym without one.
unsigned VirtualKeyFromKeysym(KeySym keysym);

}  // namespace x11
