// What the snapshot makes of the ext image copy protocols' events: which
// frames it can put upright, and which listed toplevel is the active
// window, or none when that is not certain.

#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/system/wlr/extpick.h"

namespace {

using wlr::ManagedToplevel;
using wlr::ToplevelName;

// A frame can be used when its rows need at most a reversal. A flip about the vertical axis
// followed by a half turn keeps each row and puts the last one first, so FLIPPED_180 gives true; a
// plain half turn also mirrors the rows and is refused. The 8 lies one past the protocol's last
// transform.
TEST(ExtPick, OnlyUprightAndUpsideDownFramesAreTaken) {
  const struct {
    std::uint32_t transform;
    std::optional<bool> inverted;
  } cases[] = {
      {WL_OUTPUT_TRANSFORM_NORMAL, false},
      {WL_OUTPUT_TRANSFORM_FLIPPED_180, true},
      {WL_OUTPUT_TRANSFORM_90, std::nullopt},
      {WL_OUTPUT_TRANSFORM_180, std::nullopt},
      {WL_OUTPUT_TRANSFORM_270, std::nullopt},
      {WL_OUTPUT_TRANSFORM_FLIPPED, std::nullopt},
      {WL_OUTPUT_TRANSFORM_FLIPPED_90, std::nullopt},
      {WL_OUTPUT_TRANSFORM_FLIPPED_270, std::nullopt},
      {8, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transform);
    EXPECT_EQ(wlr::RowsInverted(c.transform), c.inverted);
  }
}

// The answer is an index into listed, not into managed: in the first case the third managed window
// is activated and its name stands at 0 in listed. A match needs exactly one activated window
// whose name is unique on both sides. A listed entry without an app id is compared by title alone,
// so two managed windows of that title leave it undecided.
TEST(ExtPick, TheActiveWindowIsMatchedOnlyWhenCertain) {
  const ToplevelName term{"foot", "~"}, editor{"gedit", "notes"}, xterm{"", "xterm"};
  const struct {
    const char* what;
    std::vector<ToplevelName> listed;
    std::vector<ManagedToplevel> managed;
    std::optional<std::size_t> active;
  } cases[] = {
      {"the activated one, listed in another order",
       {term, editor, xterm},
       {{editor, false}, {xterm, false}, {term, true}},
       0},
      {"a window without an app id", {term, xterm}, {{term, false}, {xterm, true}}, 1},
      {"nothing activated", {term, editor}, {{term, false}, {editor, false}}, std::nullopt},
      {"two activated", {term, editor}, {{term, true}, {editor, true}}, std::nullopt},
      {"another window of the same name",
       {term, term},
       {{term, true}, {term, false}},
       std::nullopt},
      {"listed twice though managed once",
       {term, term, editor},
       {{term, true}, {editor, false}},
       std::nullopt},
      {"not listed", {editor}, {{term, true}, {editor, false}}, std::nullopt},
      {"same title, other app",
       {{"foot", "notes"}, editor},
       {{editor, true}, {{"foot", "notes"}, false}},
       1},
      {"no windows", {}, {}, std::nullopt},
      {"listed without an app id", {{"", "~"}, editor}, {{editor, false}, {term, true}}, 0},
      {"listed without an app id, two managed of that title",
       {{"", "~"}},
       {{term, true}, {{"xterm", "~"}, false}},
       std::nullopt},
      {"listed twice without an app id", {{"", "~"}, {"", "~"}}, {{term, true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared as optionals, so that index 0 and no answer stay distinct.
    EXPECT_EQ(wlr::ActiveToplevel(c.listed, c.managed), c.active);
  }
}

}  // namespace
