// Virtual-key codes from base keysyms.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "platform/system/keyhook.h"
#include "platform/system/x11/keymap.h"

namespace {

// Runs a table of keysyms through VirtualKeyFromKeysym: letters of either case give the capital's
// code, a digit its own character code, both Alt keys one shared code, and keysyms with no virtual
// key of their own, NoSymbol included, give VK_UNKNOWN.
TEST(Keymap, BaseKeysymsGiveTheirVirtualKeys) {
  const std::vector<std::pair<unsigned long, unsigned>> cases = {
      {XK_Print, VK_SNAPSHOT},
      {XK_Sys_Req, VK_SNAPSHOT},
      {XK_Pause, VK_PAUSE},
      {XK_Break, VK_PAUSE},
      {XK_Alt_L, VK_MENU},
      {XK_Alt_R, VK_MENU},
      {XK_ISO_Level3_Shift, VK_MENU},
      {XK_a, 'A'},
      {XK_Z, 'Z'},
      {XK_7, '7'},
      {XK_F1, 0x70},
      {XK_F12, 0x7B},
      {XK_Escape, VK_ESCAPE},
      {XK_Return, VK_RETURN},
      {XK_Control_L, VK_CONTROL},
      {XK_Shift_R, VK_SHIFT},
      {XK_KP_5, 0x65},
      {XK_space, VK_SPACE},
      {XK_EuroSign, VK_UNKNOWN},
      {NoSymbol, VK_UNKNOWN},
  };
  // A failure prints the keysym in hex.
  for (const auto& [keysym, vk] : cases)
    EXPECT_EQ(x11::VirtualKeyFromKeysym(keysym), vk) << std::hex << keysym;
}

}  // namespace
