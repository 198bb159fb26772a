// The snapshot's list of sources, with stand-in sources: a source that is not
// offered hands over to the next, the first image goes to the clipboard, and
// a raise ends the list with its sentence and leaves the clipboard as it was.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/system/clipboard.h"
#include "platform/system/snapshot.h"
#include "platform/system/snapshotreasons.h"

namespace {

std::vector<std::string> asked;

TBitmap Filled(int width, std::uint8_t value) {
  TBitmap b;
  b.SetSize(width, 2, 24);
  for (int y = 0; y < 2; ++y)
    for (std::size_t i = 0; i < b.RowBytes(); ++i) b.ScanLine(y)[i] = value;
  return b;
}

std::optional<TBitmap> NotOffered(bool, std::uint64_t) {
  asked.push_back("not offered");
  return std::nullopt;
}
std::optional<TBitmap> Offered(bool activeWindowOnly, std::uint64_t screenPixels) {
  asked.push_back(activeWindowOnly ? "window" : "screen");
  EXPECT_GT(screenPixels, 0u);
  return Filled(5, 0x42);
}
std::optional<TBitmap> Refusing(bool, std::uint64_t) {
  asked.push_back("refusing");
  throw Exception(kSnapshotRefused);
}

std::string FailureText() {
  try {
    RaiseSnapshotFailure();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

int ClipboardWidth() {
  TBitmap b;
  GetClipboardBitmap(b);
  return b.Width();
}

struct Case {
  const char* name;
  std::vector<SnapshotSource> sources;
  bool activeWindowOnly;
  std::vector<std::string> asked;
  int clipboardWidth;  // 3: the bitmap there before
  const char* failure;
};

TEST(SnapshotSources, FirstOfferedImageGoesToTheClipboard) {
  const Case cases[] = {
      {"kwin not offered, portal", {NotOffered, Offered}, false, {"not offered", "screen"}, 5, ""},
      {"the window asked for", {NotOffered, Offered}, true, {"not offered", "window"}, 5, ""},
      {"the first offered ends the list", {Offered, Refusing}, false, {"screen"}, 5, ""},
      {"a raise ends the list", {Refusing, Offered}, false, {"refusing"}, 3, kSnapshotRefused},
      {"after one not offered",
       {NotOffered, Refusing, Offered},
       false,
       {"not offered", "refusing"},
       3,
       kSnapshotRefused},
      {"none offered", {NotOffered}, false, {"not offered"}, 3, kSnapshotNoPortal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetClipboardBitmap(Filled(3, 0x11));
    asked.clear();
    SnapshotToClipboard(c.sources, c.activeWindowOnly);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(ClipboardWidth(), c.clipboardWidth);
    EXPECT_EQ(FailureText(), c.failure);
    EXPECT_EQ(FailureText(), "");  // raised once
  }
}

}  // namespace
