#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
