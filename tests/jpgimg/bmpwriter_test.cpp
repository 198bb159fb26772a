// The BMP output writer: the three kinds of bitmap, headers, colour tables,
// padding, row order, densities.

#include <gtest/gtest.h>

#include <functional>

#include "JpgImg/JpgImg.h"
#include "JpgImg/bmpwriter.h"
#include "helpers.h"
#include "tests/testnames.h"

namespace {

// Decodes small JPEGs through the BMP writer and checks the finished file byte by byte at its
// header offsets. Gray makes single-component images from a function of x and y, and CompressRaw
// turns an image into the JPEG that DecodeWithWriter decodes. Optional callbacks change or inspect
// the decompressor, and an optional stream replaces the default target, which is how memory
// streams, other streams and failing writes are compared. JPEG is lossy, so sample values are
// compared with a tolerance, while headers, tables and padding must match exactly.
RawImage Gray(int width, int height, std::function<std::uint8_t(int, int)> value) {
  RawImage image;
  image.width = width;
  image.height = height;
  image.components = 1;
  image.colorSpace = JCS_GRAYSCALE;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.samples.push_back(value(x, y));
  return image;
}

TEST(BmpWriter, GrayscaleBecomes8BitWithGrayRamp) {
  const Bytes bmp = DecodeWithWriter(CompressRaw(Gray(3, 2, [](int, int) { return 128; })));
  // 54 header bytes, a 256 * 4 table and two rows of 4 bytes make 1086; the pixels therefore begin
  // at 1078.
  ASSERT_EQ(bmp.size(), 1086u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Get32(bmp, 2), 1086u);
  EXPECT_EQ(Get32(bmp, 10), 1078u);
  EXPECT_EQ(Get32(bmp, 14), 40u);
  EXPECT_EQ(Get32(bmp, 18), 3u);
  EXPECT_EQ(Get32(bmp, 22), 2u);
  EXPECT_EQ(Get16(bmp, 26), 1u);
  EXPECT_EQ(Get16(bmp, 28), 8u);
  EXPECT_EQ(Get32(bmp, 30), 0u);
  EXPECT_EQ(Get32(bmp, 46), 256u);
  // Multiplying by 0x010101 repeats i in blue, green and red and leaves the fourth byte zero:
  // entry 2 reads 0x020202.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Get32(bmp, 54 + 4 * i), i * 0x010101u) << i;
  // Each row has three samples and one padding byte, hence the step of 4.
  for (std::size_t row = 1078; row < 1086; row += 4) {
    EXPECT_NEAR(bmp[row], 128, 1);
    EXPECT_EQ(bmp[row + 3], 0) << "padding";
  }
}

TEST(BmpWriter, FullColourBecomes24BitWithoutTable) {
  RawImage image;
  image.width = 2;
  image.height = 2;
  image.samples = {250, 10, 10, 250, 10, 10, 250, 10, 10, 250, 10, 10};
  const Bytes bmp = DecodeWithWriter(CompressRaw(image, {.quality = 100}));
  // Two pixels take 6 bytes, padded to 8, so the file has 54 + 2 * 8 bytes and no table in
  // between.
  ASSERT_EQ(bmp.size(), 70u);
  EXPECT_EQ(Get32(bmp, 2), 70u);
  EXPECT_EQ(Get32(bmp, 10), 54u);
  EXPECT_EQ(Get16(bmp, 28), 24u);
  EXPECT_EQ(Get32(bmp, 46), 0u);
  for (std::size_t row = 54; row < 70; row += 8) {
    EXPECT_NEAR(bmp[row], 10, 3) << "blue first";
    EXPECT_NEAR(bmp[row + 2], 250, 3) << "red last";
    EXPECT_EQ(bmp[row + 6], 0);
    EXPECT_EQ(bmp[row + 7], 0);
  }
}

TEST(BmpWriter, QuantizedColoursFillTableThenZeros) {
  int colours = 0;
  // Starts as a full table of zeros, so the entries from 200 to 255 are already as expected when
  // the callback has filled in the used ones.
  Bytes expected(1024, 0);
  const Bytes bmp = DecodeWithWriter(
      CompressRaw(PhotoLike(64, 64)),
      [](j_decompress_ptr cinfo) {
        cinfo->quantize_colors = TRUE;
        cinfo->desired_number_of_colors = 200;
      },
      [&](j_decompress_ptr cinfo) {
        colours = cinfo->actual_number_of_colors;
        for (int i = 0; i < colours; ++i) {
          // libjpeg keeps one array per component in the order red, green, blue, while the file
          // stores blue first and a zero fourth byte.
          expected[4 * i] = cinfo->colormap[2][i];
          expected[4 * i + 1] = cinfo->colormap[1][i];
          expected[4 * i + 2] = cinfo->colormap[0][i];
        }
      });
  EXPECT_EQ(colours, 200);
  EXPECT_EQ(Get16(bmp, 28), 8u);
  // The header declares the full table of 256, not the 200 colours in use.
  EXPECT_EQ(Get32(bmp, 46), 256u);
  EXPECT_EQ(Get32(bmp, 10), 1078u);
  EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.begin() + 1078), expected);
  EXPECT_EQ(bmp.size(), 1078u + 64 * 64);
}

TEST(BmpWriter, FirstStoredRowIsTheLastDecoded) {
  // The edge at y = 8 falls on a border between 8 x 8 blocks, so each block is flat and
  // compression doesn't blur the two halves into each other.
  const Bytes bmp = DecodeWithWriter(
      CompressRaw(Gray(8, 16, [](int, int y) { return y < 8 ? 0 : 255; }), {.quality = 100}));
  EXPECT_GT(bmp[1078], 250);         // bottom image row
  EXPECT_LT(bmp[1078 + 15 * 8], 5);  // top image row
}

// unit, x and y go into the JPEG; xPels and yPels are expected in the BMP. Dots per centimetre are
// multiplied by 100, so 28 becomes 2800, while the other units leave both fields zero.
struct DensityCase {
  int unit, x, y;
  std::uint32_t xPels, yPels;
};

void PrintTo(const DensityCase& c, std::ostream* os) {
  *os << "unit " << c.unit << " x " << c.x << " y " << c.y;
}

class BmpWriterDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(BmpWriterDensity, WritesPixelsPerMetre) {
  const DensityCase c = GetParam();
  const Bytes bmp = DecodeWithWriter(
      CompressRaw(PhotoLike(4, 4), {.densityUnit = c.unit, .xDensity = c.x, .yDensity = c.y}));
  EXPECT_EQ(Get32(bmp, 38), c.xPels);
  EXPECT_EQ(Get32(bmp, 42), c.yPels);
}

INSTANTIATE_TEST_SUITE_P(Units, BmpWriterDensity,
                         ::testing::Values(DensityCase{2, 28, 28, 2800, 2800},
                                           DensityCase{2, 28, 40, 2800, 4000},
                                           DensityCase{1, 72, 72, 0, 0},
                                           DensityCase{0, 1, 1, 0, 0}),
                         PrintedCaseName());

TEST(BmpWriter, OverwritesMemoryStreamFromStartToExactSize) {
  TMemoryStream out;
  // Old content longer than the new file: without truncation the size would stay 5000 instead of
  // 54 + 2 * 8 = 70.
  out.WriteBuffer(Bytes(5000, 0xAA).data(), 5000);
  const Bytes bmp = DecodeWithWriter(CompressRaw(PhotoLike(2, 2)), {}, {}, &out);
  EXPECT_EQ(out.Size(), 70);
  EXPECT_EQ(out.Position(), 70);
  EXPECT_EQ(bmp[0], 'B');
}

// Rows decoded in place into a memory stream (one full of old bytes here)
// and rows collected for any other stream give the same file, padding zero.
TEST(BmpWriter, InPlaceAndCollectedRowsGiveTheSameFile) {
  const Bytes jpeg = CompressRaw(PhotoLike(7, 5));
  // One setup for each kind of bitmap: 24-bit, 8-bit with a quantized table and 8-bit gray. The
  // width of 7 needs padding in all of them, 3 bytes at 24 bits and 1 byte at 8 bits.
  const std::function<void(j_decompress_ptr)> setups[] = {
      nullptr,
      [](j_decompress_ptr cinfo) {
        cinfo->quantize_colors = TRUE;
        cinfo->desired_number_of_colors = 200;
      },
      [](j_decompress_ptr cinfo) { cinfo->out_color_space = JCS_GRAYSCALE; },
  };
  for (const auto& setup : setups) {
    TMemoryStream inPlace;
    // Any padding byte that isn't cleared would keep the value 0xAA and make the two files differ.
    inPlace.WriteBuffer(Bytes(5000, 0xAA).data(), 5000);
    RecordingStream collected;
    const Bytes a = DecodeWithWriter(jpeg, setup, {}, &inPlace);
    const Bytes b = DecodeWithWriter(jpeg, setup, {}, &collected);
    EXPECT_EQ(a, b);
    EXPECT_EQ(inPlace.Position(), inPlace.Size());
    // Shows that this run really went through the stream's writes.
    EXPECT_FALSE(collected.writes.empty());
  }
}

TEST(BmpWriter, ShortHeaderWriteIsAnError) {
  RecordingStream out;
  out.shortWriteAt = 1;
  // The inner catch checks the text and throws again, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          DecodeWithWriter(CompressRaw(PhotoLike(2, 2)), {}, {}, &out);
        } catch (const EJPEGException& e) {
          EXPECT_STREQ(e.what(), "Output file write error --- out of disk space?");
          throw;
        }
      },
      EJPEGException);
}

TEST(BmpWriter, CmykOutputIsRefused) {
  try {
    DecodeWithWriter(CompressRaw(PhotoLike(4, 4, 4)));
    // Reached only if nothing was thrown; without it an accepted CMYK image would pass unnoticed.
    FAIL();
  } catch (const EJPEGException& e) {
    EXPECT_STREQ(e.what(), "BMP output must be grayscale or RGB");
  }
}

}  // namespace
