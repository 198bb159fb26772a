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

std::optional<std::size_t> ActiveToplevel(const std::vector<ToplevelName>& listed,
                                          const std::vector<ManagedToplevel>& managed) {
  const auto active = std::find_if(managed.begin(), managed.end(),
                                   [](const ManagedToplevel& t) { return t.activated; });
  if (active == managed.end()) return std::nullopt;
  if (std::any_of(active + 1, managed.end(), [](const ManagedToplevel& t) { return t.activated; }))
    return std::nullopt;
  const ToplevelName& name = active->name;
  const auto named = [&](const ManagedToplevel& t) { return t.name == name; };
  if (std::count_if(managed.begin(), managed.end(), named) != 1) return std::nullopt;
  if (std::count(listed.begin(), listed.end(), name) != 1) return std::nullopt;
  return static_cast<std::size_t>(std::find(listed.begin(), listed.end(), name) - listed.begin());
}

}  // namespace wlr
