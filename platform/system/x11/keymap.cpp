#include "keymap.h"

#include <X11/keysym.h>

#include "platform/system/keyhook.h"

namespace x11 {

unsigned VirtualKeyFromKeysym(KeySym k) {
  if (k >= XK_a && k <= XK_z) return static_cast<unsigned>('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return static_cast<unsigned>('A' + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return static_cast<unsigned>('0' + (k - XK_0));
  if (k >= XK_F1 && k <= XK_F24) return static_cast<unsigned>(0x70 + (k - XK_F1));
  if (k >= XK_KP_0 && k <= XK_KP_9) return static_cast<unsigned>(0x60 + (k - XK_KP_0));
  switch (k) {
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return VK_TAB;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    // The right Alt key often reports ISO_Level3_Shift at its base level.
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
      return VK_MENU;
    case XK_Pause:
    case XK_Break:
      return VK_PAUSE;
    case XK_Caps_Lock:
      return 0x14;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_space:
      return VK_SPACE;
    case XK_Prior:
    case XK_KP_Prior:
      return 0x21;
    case XK_Next:
    case XK_KP_Next:
      return 0x22;
    case XK_End:
    case XK_KP_End:
      return 0x23;
    case XK_Home:
    case XK_KP_Home:
      return 0x24;
    case XK_Left:
    case XK_KP_Left:
      return 0x25;
    case XK_Up:
    case XK_KP_Up:
      return 0x26;
    case XK_Right:
    case XK_KP_Right:
      return 0x27;
    case XK_Down:
    case XK_KP_Down:
      return 0x28;
    case XK_Print:
    case XK_Sys_Req:
      return VK_SNAPSHOT;
    case XK_Insert:
    case XK_KP_Insert:
      return 0x2D;
    case XK_Delete:
    case XK_KP_Delete:
      return 0x2E;
    case XK_KP_Begin:
      return 0x0C;
    case XK_Super_L:
      return 0x5B;
    case XK_Super_R:
      return 0x5C;
    case XK_Menu:
      return 0x5D;
    case XK_KP_Multiply:
      return 0x6A;
    case XK_KP_Add:
      return 0x6B;
    case XK_KP_Separator:
      return 0x6C;
    case XK_KP_Subtract:
      return 0x6D;
    case XK_KP_Decimal:
      return 0x6E;
    case XK_KP_Divide:
      return 0x6F;
    case XK_Num_Lock:
      return 0x90;
    case XK_Scroll_Lock:
      return 0x91;
    case XK_semicolon:
      return 0xBA;
    case XK_equal:
      return 0xBB;
    case XK_comma:
      return 0xBC;
    case XK_minus:
      return 0xBD;
    case XK_period:
      return 0xBE;
    case XK_slash:
      return 0xBF;
    case XK_grave:
      return 0xC0;
    case XK_bracketleft:
      return 0xDB;
    case XK_backslash:
      return 0xDC;
    case XK_bracketright:
      return 0xDD;
    case XK_apostrophe:
      return 0xDE;
    case XK_less:
      return 0xE2;
    default:
      return VK_UNKNOWN;
  }
}

}  // namespace x11
