/*
 * Interprets what the compositor reports about frames and windows, and gives nothing instead of a
 * guess when the answer is unclear.
 */
#include "extpick.h"

#include <wayland-client-protocol.h>

#include <algorithm>

namespace wlr {

std::optional<bool> RowsInverted(std::uint32_t transform) {
  switch (transform) {
    case WL_OUTPUT_TRANSFORM_NORMAL:
      return false;
    case WL_OUTPUT_TRANSFORM_FLIPPED_180:
      return true;
    default:
      return std::nullopt;
  }
}

bool Names(const ToplevelName& listed, const ToplevelName& managed) {
  // Not symmetric: only the listed side may lack an app id. An empty one with title "Mail" fits
  // every managed window titled "Mail".
  return listed.title == managed.title && (listed.appId.empty() || listed.appId == managed.appId);
}

std::optional<std::size_t> ActiveToplevel(const std::vector<ToplevelName>& listed,
                                          const std::vector<ManagedToplevel>& managed) {
  const auto active = std::find_if(managed.begin(), managed.end(),
                                   [](const ManagedToplevel& t) { return t.activated; });
  if (active == managed.end()) return std::nullopt;
  if (std::any_of(active + 1, managed.end(), [](const ManagedToplevel& t) { return t.activated; }))
    return std::nullopt;
  const auto named = [&](const ToplevelName& l) { return Names(l, active->name); };
  // Two listed windows with the same title and app id cannot be told apart, so neither is chosen.
  if (std::count_if(listed.begin(), listed.end(), named) != 1) return std::nullopt;
  const auto found = std::find_if(listed.begin(), listed.end(), named);
  // No other window that the listed one could be.
  if (std::count_if(managed.begin(), managed.end(),
                    [&](const ManagedToplevel& m) { return Names(*found, m.name); }) != 1)
    return std::nullopt;
  // An index into listed as passed in, so the caller's parallel vector must keep that order.
  return static_cast<std::size_t>(found - listed.begin());
}

}  // namespace wlr
