#pragma once
// What the snapshot makes of the ext image copy protocols' events that is
// not in the protocol: which way up a copied frame lies, and which toplevel
// of the compositor's list is the active window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wlr {

// A copied frame's rows from the transform (a wl_output transform) that the
// compositor says it applied to the buffer: upright (false), upside down
// (true: FLIPPED_180, a flip across the horizontal axis), nothing for the
// others, which the bitmap does not undo (the frame is then not used).
std::optional<bool> RowsInverted(std::uint32_t transform);

// What both toplevel protocols say of a window.
struct ToplevelName {
  std::string appId, title;
  bool operator==(const ToplevelName& other) const {
    return appId == other.appId && title == other.title;
  }
};

// A window as the wlroots toplevel manager tells it (which has the
// activated state that the ext list lacks).
struct ManagedToplevel {
  ToplevelName name;
  bool activated = false;
};

// True when the listed toplevel can be the managed one: the same title and
// app id, or the same title where the list gives no app id (sway lists
// XWayland windows without one, though its manager gives their class).
bool Names(const ToplevelName& listed, const ToplevelName& managed);

// The index in `listed` (the ext list's toplevels) of the active window:
// the one activated toplevel of `managed`, matched by Names. Nothing when it
// cannot be told for sure: no toplevel or more than one is activated, not
// exactly one listed toplevel names it, or that one could also be another
// managed toplevel.
std::optional<std::size_t> ActiveToplevel(const std::vector<ToplevelName>& listed,
                                          const std::vector<ManagedToplevel>& managed);

}  // namespace wlr
