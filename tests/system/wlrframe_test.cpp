// A wlroots compositor's shared-memory frames in the snapshot's bitmap:
// every format it may offer, y-inverted frames, padded rows, and which
// frames the bitmap reads where they are.

#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/graphics.h"
#include "platform/system/wlr/frame.h"

namespace {

using wlr::ShmFrame;

struct FormatCase {
  const char* name;
  std::uint32_t format;
  std::uint32_t word;  // the pixel as a little-endian 32-bit word
  std::uint8_t blue, green, red;
};

// red 0xC3, green 0x5A, blue 0x17 (10-bit: the same with two more bits)
const FormatCase kFormats[] = {
    {"XRGB8888", WL_SHM_FORMAT_XRGB8888, 0xFFC35A17, 0x17, 0x5A, 0xC3},
    {"ARGB8888", WL_SHM_FORMAT_ARGB8888, 0x80C35A17, 0x17, 0x5A, 0xC3},
    {"XBGR8888", WL_SHM_FORMAT_XBGR8888, 0x00175AC3, 0x17, 0x5A, 0xC3},
    {"ABGR8888", WL_SHM_FORMAT_ABGR8888, 0x40175AC3, 0x17, 0x5A, 0xC3},
    // 10-bit red 0x30E, green 0x16B, blue 0x05F: the top 8 bits are kept.
    {"XRGB2101010", WL_SHM_FORMAT_XRGB2101010, (0x30Eu << 20) | (0x16Bu << 10) | 0x05F, 0x17, 0x5A,
     0xC3},
    {"ARGB2101010", WL_SHM_FORMAT_ARGB2101010, (3u << 30) | (0x30Eu << 20) | (0x16Bu << 10) | 0x05F,
     0x17, 0x5A, 0xC3},
    {"XBGR2101010", WL_SHM_FORMAT_XBGR2101010, (0x05Fu << 20) | (0x16Bu << 10) | 0x30E, 0x17, 0x5A,
     0xC3},
    {"ABGR2101010", WL_SHM_FORMAT_ABGR2101010, (1u << 30) | (0x05Fu << 20) | (0x16Bu << 10) | 0x30E,
     0x17, 0x5A, 0xC3},
};

// A frame of two rows of three pixels, padded to 20 bytes: the first row
// holds the word, the second black (with the word's top bits: alpha).
std::vector<std::uint8_t> TwoRows(std::uint32_t word) {
  std::vector<std::uint8_t> bytes(40, 0xEE);
  const std::uint32_t black = word & 0xC0000000u;
  for (int x = 0; x < 3; ++x) {
    std::memcpy(&bytes[static_cast<std::size_t>(x) * 4], &word, 4);
    std::memcpy(&bytes[20 + static_cast<std::size_t>(x) * 4], &black, 4);
  }
  return bytes;
}

TEST(WlrFrame, EveryFormatUprightOrInvertedGivesItsColours) {
  for (const FormatCase& c : kFormats)
    for (bool inverted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inverted ? " y-inverted" : ""));
      ASSERT_TRUE(wlr::UsableFormat(c.format));
      const ShmFrame frame{c.format, 3, 2, 20, inverted};
      const std::vector<std::uint8_t> bytes = TwoRows(c.word);
      TBitmap bitmap;
      bitmap.SetSize(6, 4, 32);
      for (int y = 0; y < 4; ++y) std::memset(bitmap.ScanLine(y), 0x99, bitmap.RowBytes());
      wlr::CopyFrame(frame, bytes.data(), bitmap, 2, 1);
      const int coloured = inverted ? 2 : 1, black = inverted ? 1 : 2;
      for (int x = 2; x < 5; ++x) {
        const std::uint8_t* p = bitmap.ScanLine(coloured) + x * 4;
        EXPECT_EQ(p[0], c.blue);
        EXPECT_EQ(p[1], c.green);
        EXPECT_EQ(p[2], c.red);
        const std::uint8_t* q = bitmap.ScanLine(black) + x * 4;
        EXPECT_EQ(q[0] | q[1] | q[2], 0);
      }
      // Nothing outside the frame's place is written.
      EXPECT_EQ(bitmap.ScanLine(0)[2 * 4], 0x99);
      EXPECT_EQ(bitmap.ScanLine(3)[2 * 4], 0x99);
      EXPECT_EQ(bitmap.ScanLine(1)[1 * 4], 0x99);
      EXPECT_EQ(bitmap.ScanLine(1)[5 * 4], 0x99);
    }
}

TEST(WlrFrame, OnlyUprightUnpaddedXrgbAndArgbAreReadInPlace) {
  struct Case {
    ShmFrame frame;
    bool inPlace;
  };
  const Case cases[] = {
      {{WL_SHM_FORMAT_XRGB8888, 7, 2, 28, false}, true},
      {{WL_SHM_FORMAT_ARGB8888, 7, 2, 28, false}, true},
      {{WL_SHM_FORMAT_XRGB8888, 7, 2, 28, true}, false},
      {{WL_SHM_FORMAT_XRGB8888, 7, 2, 32, false}, false},
      {{WL_SHM_FORMAT_XBGR8888, 7, 2, 28, false}, false},
      {{WL_SHM_FORMAT_XRGB2101010, 7, 2, 28, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(wlr::BitmapLayout(c.frame), c.inPlace) << c.frame.format;
  for (std::uint32_t format : {WL_SHM_FORMAT_RGB565, WL_SHM_FORMAT_RGB888, WL_SHM_FORMAT_C8})
    EXPECT_FALSE(wlr::UsableFormat(format)) << format;
}

}  // namespace
