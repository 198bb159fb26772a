#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/graphics.h"
#include "platform/core/pixelrows.h"
#include "platform/core/streams.h"

namespace {

std::vector<std::uint8_t> Pattern(std::size_t bytes) {
  std::vector<std::uint8_t> v(bytes);
  for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<std::uint8_t>(7 * i + 3);
  return v;
}

// Every width up to a few shuffle steps, so that each tail length is met,
// and a screen row; the guard bytes after the row must stay untouched.
TEST(PixelRows, DropFourthByteEveryWidth) {
  for (std::size_t width : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 15, 16, 17, 31, 32, 33, 1920}) {
    const std::vector<std::uint8_t> in = Pattern(4 * width);
    std::vector<std::uint8_t> out(3 * width + 16, 0xEE);
    DropFourthByte(in.data(), out.data(), width);
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(out[3 * x + c], in[4 * x + c]) << width;
    for (std::size_t i = 3 * width; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << width;
  }
}

// A 32-bit bitmap in the usual layout takes the shuffling path: every row
// holds the first three bytes of each pixel, then zero padding.
TEST(PixelRows, ThirtyTwoBitBitmapWrittenAs24) {
  constexpr int kWidth = 13, kHeight = 3;
  TBitmap b;
  b.SetSize(kWidth, kHeight, 32);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (int i = 0; i < 4 * kWidth; ++i) row[i] = static_cast<std::uint8_t>(11 * y + 5 * i + 1);
  }
  TMemoryStream stream;
  b.SaveToStream(stream);
  constexpr std::size_t kRowBytes = 40;  // 39 data bytes and 1 filler
  ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(54 + kRowBytes * kHeight));
  const std::uint8_t* file = stream.Memory() + 54;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = file + kRowBytes * (kHeight - 1 - y);
    const std::uint8_t* pixels = std::as_const(b).ScanLine(y);
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(row[3 * x + c], pixels[4 * x + c]) << y << " " << x;
    EXPECT_EQ(row[kRowBytes - 1], 0) << "padding of row " << y;
  }
}

// One row per layout: depth and masks (or palette), the row's bytes, and the
// blue, green, red bytes every consumer must see for them.
struct Expansion {
  const char* name;
  int bits;
  TBitFields fields;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> bgr;
};

const std::vector<TRGBQuad> kPalette = {
    {0, 0, 0, 0}, {255, 255, 255, 0}, {1, 2, 3, 0}, {40, 50, 60, 0}};

const Expansion kExpansions[] = {
    {"1bit", 1, {}, {0b10100000}, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
    {"4bit", 4, {}, {0x12, 0x3F}, {255, 255, 255, 1, 2, 3, 40, 50, 60, 0, 0, 0}},
    {"8bit", 8, {}, {3, 2, 200}, {40, 50, 60, 1, 2, 3, 0, 0, 0}},
    // 5-6-5: red 16 of 31, green 32 of 63, blue 16 of 31; white; red only.
    {"16bit565",
     16,
     {0xF800, 0x07E0, 0x001F},
     {0x10, 0x84, 0xFF, 0xFF, 0x00, 0xF8},
     {132, 130, 132, 255, 255, 255, 0, 0, 255}},
    // 5-5-5: blue 1, green 2, red 3 (of 31); the top bit is not a channel.
    {"16bit555", 16, {0x7C00, 0x03E0, 0x001F}, {0x41, 0x8C}, {8, 16, 24}},
    {"16bit555top", 16, {0x7C00, 0x03E0, 0x001F}, {0x00, 0x80}, {0, 0, 0}},
    // 4-4-4 in the low bits: 0xA → 0xAA.
    {"16bit444", 16, {0x0F00, 0x00F0, 0x000F}, {0xBA, 0x0C}, {0xAA, 0xBB, 0xCC}},
    {"24bit", 24, {}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    {"32bit888", 32, {0xFF0000, 0x00FF00, 0x0000FF}, {1, 2, 3, 9, 4, 5, 6, 9}, {1, 2, 3, 4, 5, 6}},
    // Red in the low byte: the bytes swap places.
    {"32bitSwapped", 32, {0x0000FF, 0x00FF00, 0xFF0000}, {1, 2, 3, 9}, {3, 2, 1}},
    // 10-10-10: the top 8 bits of each channel.
    {"32bit101010",
     32,
     {0x3FF00000, 0x000FFC00, 0x000003FF},
     {0xFF, 0x03, 0x00, 0x3E, 0x00, 0x02, 0x08, 0x00},
     {255, 0, 0xF8, 0x80, 0x80, 0x00}},
    {"32bitNoGreen", 32, {0xFF0000, 0, 0x0000FF}, {7, 8, 9, 0}, {7, 0, 9}},
};

class PixelExpansion : public ::testing::TestWithParam<Expansion> {};

TEST_P(PixelExpansion, BothByteOrders) {
  const Expansion& e = GetParam();
  const std::size_t pixels = e.bgr.size() / 3;
  const PixelRowExpander expand(e.bits, e.fields, kPalette);

  std::vector<std::uint8_t> bgr(3 * pixels + 4, 0xEE);
  expand.Expand(e.row.data(), bgr.data(), pixels, TPixelOrder::BGR);
  EXPECT_EQ(std::vector<std::uint8_t>(bgr.begin(), bgr.begin() + 3 * pixels), e.bgr);

  std::vector<std::uint8_t> bgrx(4 * pixels, 0xEE), expected;
  for (std::size_t x = 0; x < pixels; ++x)
    expected.insert(expected.end(), {e.bgr[3 * x], e.bgr[3 * x + 1], e.bgr[3 * x + 2], 0xFF});
  expand.Expand(e.row.data(), bgrx.data(), pixels, TPixelOrder::BGRX);
  EXPECT_EQ(bgrx, expected);
}

INSTANTIATE_TEST_SUITE_P(DepthsAndMasks, PixelExpansion, ::testing::ValuesIn(kExpansions),
                         [](const auto& info) { return std::string(info.param.name); });

// The BMP file image keeps its 16-bit conversion: bit replication.
TEST(PixelRows, SixteenBitBitmapSavedByBitReplication) {
  TBitmap b;
  b.SetSize(1, 1, 16);
  b.ScanLine(0)[0] = 0x10;  // blue 16 of 31
  b.ScanLine(0)[1] = 0x80;  // red 16 of 31
  TMemoryStream stream;
  b.SaveToStream(stream);
  ASSERT_EQ(stream.Size(), 58);
  EXPECT_EQ(stream.Memory()[54], 132);
  EXPECT_EQ(stream.Memory()[55], 0);
  EXPECT_EQ(stream.Memory()[56], 132);
}

}  // namespace
