// KWin's raw screenshot answer: which announced sizes, formats and strides,
// with which bytes from the pipe, give a bitmap, and which pixels.

#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/system/kwin/snapshot.h"

namespace {

using kwin::DecodeRawImage;
using kwin::RawImage;

// 1048576 bytes, which is 256 rows of 1024 pixels at four bytes each; the OverTheLimit case
// announces 257 such rows.
constexpr std::size_t kLimit = 1 << 20;

// The bytes count up from the seed and wrap at 256, so neighbouring bytes differ and a shifted or
// swapped read shows up in a comparison.
std::shared_ptr<PageBuffer> Bytes(std::size_t size, std::uint8_t seed = 1) {
  auto buffer = std::make_shared<PageBuffer>(size);
  for (std::size_t i = 0; i < size; ++i) buffer->data()[i] = static_cast<std::uint8_t>(seed + i);
  return buffer;
}

struct BadCase {
  const char* name;
  RawImage raw;
  // May differ from stride times height, which is what the pipe cases vary.
  std::size_t bytes;  // read from the pipe
};

class DecodeRawImageRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(DecodeRawImageRefusal, RaisesTheOneSentenceError) {
  const BadCase& c = GetParam();
  try {
    // The buffer is 64 bytes larger than the count passed, so a refusal has to come from the
    // announced numbers and the count, not from the buffer's own size.
    DecodeRawImage(c.raw, Bytes(c.bytes + 64), c.bytes, kLimit);
    FAIL() << "decoded";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The desktop's screenshot cannot be read");
  }
}

// Outside the three pipe cases, bytes equals stride times height, so that the named fault alone
// can cause the refusal. TooWide, for example, has 16385 * 4 = 65540 bytes in its one row, which
// is consistent and well below kLimit. The pipe cases take a good header of 16 * 2 = 32 bytes and
// pass 31, 33 and 0.
const BadCase kBadCases[] = {
    {"ZeroWidth", {0, 2, 16, QImage::Format_ARGB32_Premultiplied}, 32},
    {"ZeroHeight", {4, 0, 16, QImage::Format_ARGB32_Premultiplied}, 0},
    {"TooWide", {16385, 1, 65540, QImage::Format_RGB32}, 65540},
    {"InvalidFormat", {4, 2, 16, QImage::Format_Invalid}, 32},
    {"IndexedFormat", {4, 2, 4, QImage::Format_Indexed8}, 8},
    {"MonoFormat", {32, 2, 4, QImage::Format_Mono}, 8},
    {"UnknownFormat", {4, 2, 16, 1000}, 32},
    {"NegativeFormat", {4, 2, 16, 0xFFFFFFFF}, 32},
    {"StrideShorterThanARow", {4, 2, 12, QImage::Format_RGB32}, 24},
    {"StrideNotAMultipleOfFour", {3, 2, 10, QImage::Format_RGB888}, 20},
    {"ShortPipe", {4, 2, 16, QImage::Format_RGB32}, 31},
    {"LongPipe", {4, 2, 16, QImage::Format_RGB32}, 33},
    {"NothingRead", {4, 2, 16, QImage::Format_RGB32}, 0},
    {"OverTheLimit", {1024, 257, 4096, QImage::Format_RGB32}, 4096 * 257},
};

INSTANTIATE_TEST_SUITE_P(Table, DecodeRawImageRefusal, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeRawImageTest, NoBytesAtAllAreRefused) {
  // The header and the count of 32 agree, so only the null buffer is left to refuse.
  EXPECT_THROW(DecodeRawImage({4, 2, 16, QImage::Format_RGB32}, nullptr, 32, kLimit), Exception);
}

TEST(DecodeRawImageTest, TakesOverRowsLaidOutAsABitmapsAndUnpremultiplies) {
  auto pixels = std::make_shared<PageBuffer>(3 * 4 * 2);
  const QRgb in[6] = {qRgba(10, 20, 30, 255), qRgba(0, 0, 0, 0),   qRgba(50, 40, 30, 128),
                      qRgba(1, 2, 3, 255),    qRgba(4, 5, 6, 255), qRgba(7, 8, 9, 255)};
  std::memcpy(pixels->data(), in, sizeof in);
  // Remembered to show below that the bitmap uses this very buffer and no copy. The pixels are
  // made straight inside it, so the expected values come from the array in, not from the buffer.
  const void* held = pixels->data();
  const TBitmap bitmap =
      DecodeRawImage({3, 2, 12, QImage::Format_ARGB32_Premultiplied}, pixels, 24, kLimit);
  EXPECT_EQ(bitmap.PixelBuffer(), held);
  ASSERT_EQ(bitmap.BitCount(), 32);
  const auto* row = reinterpret_cast<const QRgb*>(std::as_const(bitmap).ScanLine(0));
  EXPECT_EQ(row[0], in[0]);
  EXPECT_EQ(row[1], 0u);
  // The premultiplied (50, 40, 30) at alpha 128 becomes (100, 80, 60): 50 * 255 / 128 is 99.6,
  // rounded.
  EXPECT_EQ(row[2], qUnpremultiply(in[2]));
  // The last pixel of the second row, found only if rows are 12 bytes apart and run from the top
  // down.
  EXPECT_EQ(reinterpret_cast<const QRgb*>(std::as_const(bitmap).ScanLine(1))[2], in[5]);
  EXPECT_EQ(bitmap.BitFields().red, 0x00FF0000u);
}

// Screen-wide rows, opaque but for a few translucent pixels: at a row's
// start and end, side by side, and in the last few pixels. Each comes out as
// qUnpremultiply makes it straight, the opaque ones as they came.
TEST(DecodeRawImageTest, UnpremultipliesEveryTranslucentPixelOfAWideImage) {
  // 609 pixels in all. The width is odd, so a loop that handles pixels in groups meets row ends
  // and an image end that do not fill a group.
  const int width = 203, height = 3;
  const std::size_t count = std::size_t{width} * height;
  auto pixels = std::make_shared<PageBuffer>(count * 4);
  auto* in = reinterpret_cast<QRgb*>(pixels->data());
  for (std::size_t i = 0; i < count; ++i)
    in[i] = qRgba(static_cast<int>(i % 251), static_cast<int>(i % 13), 7, 255);
  // Indices 0 and 203 start a row, 63 to 65 lie side by side, 539 is in the last row and 608 is
  // the last pixel. The colours stay at or below the alpha of 100, as premultiplied values must.
  for (const std::size_t i : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                              std::size_t{width}, count - 70, count - 1})
    in[i] = qRgba(static_cast<int>(i % 60), 30, 90, 100);
  in[300] = 0;
  // Copied before decoding, because the decoder changes the buffer in place.
  std::vector<QRgb> expected(in, in + count);
  for (QRgb& pixel : expected)
    if (qAlpha(pixel) != 255) pixel = qUnpremultiply(pixel);
  const TBitmap bitmap = DecodeRawImage(
      {width, height, width * 4, QImage::Format_ARGB32_Premultiplied}, pixels, count * 4, kLimit);
  for (int y = 0; y < height; ++y)
    EXPECT_EQ(
        std::memcmp(std::as_const(bitmap).ScanLine(y), expected.data() + y * width, width * 4), 0)
        << "row " << y;
}

// Another layout is converted: every pixel as QImage reads it.
class DecodeRawImageConversion : public ::testing::TestWithParam<QImage::Format> {};

TEST_P(DecodeRawImageConversion, GivesThePixelsQImageSees) {
  const QImage::Format format = GetParam();
  const int width = 5, height = 3;
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  // The row's bytes rounded up to a multiple of four, plus 8 bytes of padding. Five RGB888 pixels
  // take 15 bytes, rounded to 16, so the stride is 24; a decoder that stepped by the row's width
  // would go wrong from the second row on.
  const std::uint32_t stride = static_cast<std::uint32_t>((width * depth / 8 + 3) / 4 * 4 + 8);
  auto pixels = Bytes(std::size_t{stride} * height, 77);
  for (int y = 0; y < height; ++y)  // opaque where there is alpha
    for (int x = 0; x < width; ++x)
      if (depth == 32) pixels->data()[y * stride + 4 * x + 3] = 255;
  // QImage wraps the buffer without copying it, so pixels has to outlive expected, which may still
  // refer to it when no conversion was needed.
  const QImage expected =
      QImage(pixels->data(), width, height, stride, format).convertToFormat(QImage::Format_ARGB32);
  const TBitmap bitmap = DecodeRawImage({width, height, stride, static_cast<std::uint32_t>(format)},
                                        pixels, std::size_t{stride} * height, kLimit);
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  for (int y = 0; y < height; ++y)
    EXPECT_EQ(std::memcmp(std::as_const(bitmap).ScanLine(y), expected.constScanLine(y), width * 4),
              0)
        << "row " << y;
}

// The names use the format's number, since a test name may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DecodeRawImageConversion,
                         ::testing::Values(QImage::Format_RGB32, QImage::Format_ARGB32,
                                           QImage::Format_RGBA8888, QImage::Format_RGBX8888,
                                           QImage::Format_RGB888, QImage::Format_BGR888,
                                           QImage::Format_RGB16),
                         [](const auto& info) { return "Format" + std::to_string(info.param); });

}  // namespace
