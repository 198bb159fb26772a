#include "keymap.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/system/keyhook.h"

namespace x11 {

namespace {

// A run of keysyms whose virtual keys run alongside, from the first's.
struct KeysymRun {
  KeySym first, last;
  unsigned key;
};

constexpr KeysymRun kRuns[] = {
    {XK_a, XK_z, 'A'},     {XK_A, XK_Z, 'A'},        {XK_0, XK_9, '0'},
    {XK_F1, XK_F24, 0x70}, {XK_KP_0, XK_KP_9, 0x60},
};

struct KeysymKey {
  KeySym keysym;
  unsigned key;
};

constexpr KeysymKey kKeys[] = {
    {XK_BackSpace, VK_BACK},
    {XK_Tab, VK_TAB},
    {XK_ISO_Left_Tab, VK_TAB},
    {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN},
    {XK_Shift_L, VK_SHIFT},
    {XK_Shift_R, VK_SHIFT},
    {XK_Control_L, VK_CONTROL},
    {XK_Control_R, VK_CONTROL},
    {XK_Alt_L, VK_MENU},
    {XK_Alt_R, VK_MENU},
    {XK_Meta_L, VK_MENU},
    {XK_Meta_R, VK_MENU},
    // The right Alt key often reports ISO_Level3_Shift at its base level.
    {XK_ISO_Level3_Shift, VK_MENU},
    {XK_Pause, VK_PAUSE},
    {XK_Break, VK_PAUSE},
    {XK_Caps_Lock, 0x14},
    {XK_Escape, VK_ESCAPE},
    {XK_space, VK_SPACE},
    {XK_Prior, 0x21},
    {XK_KP_Prior, 0x21},
    {XK_Next, 0x22},
    {XK_KP_Next, 0x22},
    {XK_End, 0x23},
    {XK_KP_End, 0x23},
    {XK_Home, 0x24},
    {XK_KP_Home, 0x24},
    {XK_Left, 0x25},
    {XK_KP_Left, 0x25},
    {XK_Up, 0x26},
    {XK_KP_Up, 0x26},
    {XK_Right, 0x27},
    {XK_KP_Right, 0x27},
    {XK_Down, 0x28},
    {XK_KP_Down, 0x28},
    {XK_Print, VK_SNAPSHOT},
    {XK_Sys_Req, VK_SNAPSHOT},
    {XK_Insert, 0x2D},
    {XK_KP_Insert, 0x2D},
    {XK_Delete, 0x2E},
    {XK_KP_Delete, 0x2E},
    {XK_KP_Begin, 0x0C},
    {XK_Super_L, 0x5B},
    {XK_Super_R, 0x5C},
    {XK_Menu, 0x5D},
    {XK_KP_Multiply, 0x6A},
    {XK_KP_Add, 0x6B},
    {XK_KP_Separator, 0x6C},
    {XK_KP_Subtract, 0x6D},
    {XK_KP_Decimal, 0x6E},
    {XK_KP_Divide, 0x6F},
    {XK_Num_Lock, 0x90},
    {XK_Scroll_Lock, 0x91},
    {XK_semicolon, 0xBA},
    {XK_equal, 0xBB},
    {XK_comma, 0xBC},
    {XK_minus, 0xBD},
    {XK_period, 0xBE},
    {XK_slash, 0xBF},
    {XK_grave, 0xC0},
    {XK_bracketleft, 0xDB},
    {XK_backslash, 0xDC},
    {XK_bracketright, 0xDD},
    {XK_apostrophe, 0xDE},
    {XK_less, 0xE2},
};

// Each keysym once, and none inside a run: the first match is the only one.
constexpr bool EachKeysymOnce() {
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    for (std::size_t j = i + 1; j < std::size(kKeys); ++j)
      if (kKeys[i].keysym == kKeys[j].keysym) return false;
    for (const KeysymRun& run : kRuns)
      if (kKeys[i].keysym >= run.first && kKeys[i].keysym <= run.last) return false;
  }
  return true;
}
static_assert(EachKeysymOnce());

}  // namespace

unsigned VirtualKeyFromKeysym(KeySym k) {
  for (const KeysymRun& run : kRuns)
    if (k >= run.first && k <= run.last) return run.key + static_cast<unsigned>(k - run.first);
  const auto* found = std::find_if(std::begin(kKeys), std::end(kKeys),
                                   [k](const KeysymKey& e) { return e.keysym == k; });
  return found != std::end(kKeys) ? found->key : VK_UNKNOWN;
}

}  // namespace x11
