/*
 * Checks the header functions against images made by the shared builder, against fields appended
 * by hand, and against their own output read back. DecodeInfoHeader is handed the start of the
 * info header, 14 bytes into a file, and the number of bytes it may read, which can be less than
 * the header declares.
 */
#include "platform/core/bmpformat.h"

#include <gtest/gtest.h>

#include "tests/bmpbuilder.h"
#include "tests/core/bmp_bytes.h"

namespace {

// Headers put together by the tests' own builder, decoded by the module.
TEST(BmpFormat, DecodesWhatTheBuilderWrites) {
  BmpSpec spec;
  spec.width = 3;
  // The negative height and resolution must keep their sign through the unsigned bytes.
  spec.height = -5;
  spec.bitCount = 8;
  spec.xPels = -2;
  spec.yPels = 3780;
  spec.clrUsed = 7;
  spec.colormap.assign(7, 0);
  const Bytes b = MakeBmp(spec);
  const bmp::FileHeader file = bmp::DecodeFileHeader(b.data());
  EXPECT_EQ(file.type, bmp::kSignature);
  EXPECT_EQ(file.fileSize, b.size());
  // 82, which is also the file size here, since no pixels were given.
  EXPECT_EQ(file.offBits, 14u + 40 + 4 * 7);
  const bmp::InfoHeader info = bmp::DecodeInfoHeader(b.data() + 14, 40);
  EXPECT_EQ(info.size, 40u);
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, -5);
  EXPECT_EQ(info.planes, 1);
  EXPECT_EQ(info.bitCount, 8);
  EXPECT_EQ(info.xPelsPerMeter, -2);
  EXPECT_EQ(info.yPelsPerMeter, 3780);
  EXPECT_EQ(info.clrUsed, 7u);
}

TEST(BmpFormat, CoreHeaderSizesAreSixteenBitsUnsigned) {
  BmpSpec spec;
  spec.headerSize = 12;
  // Read as signed 16-bit values these would be -1 and -32767.
  spec.width = 0xFFFF;
  spec.height = 0x8001;
  const Bytes b = MakeBmp(spec);
  const bmp::InfoHeader info = bmp::DecodeInfoHeader(b.data() + 14, 12);
  EXPECT_EQ(info.width, 0xFFFF);
  EXPECT_EQ(info.height, 0x8001);
  EXPECT_EQ(info.bitCount, 24);
  EXPECT_EQ(info.compression, bmp::kRGB);
}

// Masks are fields only of the headers that carry them; fields past the
// bytes at hand stay 0.
TEST(BmpFormat, MasksAndShortDataByHeaderSize) {
  struct Case {
    // The size the header declares; count is how many bytes the decoder is given.
    std::uint32_t size;
    std::size_t count;
    std::uint32_t red, alpha, clrUsed;
  };
  // At 52 the alpha mask lies just past the header. The 64-byte header is long enough for masks
  // but has none, so length alone does not decide. With 32 bytes at hand the colour count, at 32,
  // is just out of reach.
  const Case cases[] = {
      {40, 56, 0, 0, 9}, {52, 56, 0xF00, 0, 9},    {56, 56, 0xF00, 0xA, 9},
      {64, 56, 0, 0, 9}, {108, 56, 0xF00, 0xA, 9}, {124, 32, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes b;
    Put32(b, c.size);
    b.resize(32, 0);
    Put32(b, 9);  // clrUsed at 32
    b.resize(40, 0);
    Put32(b, 0xF00);  // red mask at 40
    Put32(b, 0x0F0);
    Put32(b, 0x00F);
    Put32(b, 0xA);  // alpha mask at 52
    const bmp::InfoHeader info = bmp::DecodeInfoHeader(b.data(), c.count);
    EXPECT_EQ(info.redMask, c.red) << c.size;
    EXPECT_EQ(info.alphaMask, c.alpha) << c.size;
    EXPECT_EQ(info.clrUsed, c.clrUsed) << c.size;
  }
}

TEST(BmpFormat, EncodedHeadersDecodeAsTheyWere) {
  for (const std::uint32_t size : {12u, 40u, 56u, 64u, 124u}) {
    bmp::InfoHeader in;
    in.size = size;
    in.width = 640;
    // The 12-byte header holds unsigned sizes, so a negative height would not come back.
    in.height = size == 12 ? 480 : -480;
    in.bitCount = 32;
    // Fields a header cannot store keep their defaults here and below; otherwise the comparison of
    // whole structs would fail.
    if (size != 12) {
      in.compression = bmp::kBitFields;
      in.imageSize = 11;
      in.xPelsPerMeter = 2835;
      in.yPelsPerMeter = -1;
      in.clrUsed = 3;
      in.clrImportant = 2;
    }
    if (size == 56 || size == 124) {
      in.redMask = 0xFF0000;
      in.greenMask = 0xFF00;
      in.blueMask = 0xFF;
      in.alphaMask = 0xFF000000;
    }
    // One guard byte past the end.
    Bytes bytes(size + 1, 0xEE);
    bmp::EncodeInfoHeader(in, bytes.data());
    EXPECT_EQ(bytes[size], 0xEE) << "nothing written past the header";
    EXPECT_EQ(bmp::DecodeInfoHeader(bytes.data(), size), in);
  }
}

TEST(BmpFormat, RowsArePaddedToWholeWords) {
  struct Case {
    std::uint64_t width;
    unsigned bits;
    std::uint64_t bytes;
  };
  // Bits round up to words: 5 pixels of 24 bits are 120 bits, four words, 16 bytes.
  const Case cases[] = {{1, 1, 4},  {32, 1, 4},  {33, 1, 8},  {9, 4, 8}, {5, 8, 8},
                        {3, 16, 8}, {3, 24, 12}, {5, 24, 16}, {1, 32, 4}};
  for (const Case& c : cases) EXPECT_EQ(bmp::RowBytes(c.width, c.bits), c.bytes) << c.width;
}

// The plain 24-bit header byte for byte as the builder lays it out.
TEST(BmpFormat, EncodesTheBuildersBytes) {
  BmpSpec spec;
  spec.width = 5;
  spec.height = 3;
  spec.xPels = spec.yPels = 2835;
  spec.pixels.assign(spec.RowBytes() * 3, 0);
  const Bytes expected = MakeBmp(spec);
  bmp::FileHeader file;
  file.fileSize = static_cast<std::uint32_t>(expected.size());
  file.offBits = 54;
  // The signature, header size and planes are not set, so their defaults must match the builder's
  // "BM", 40 and 1.
  bmp::InfoHeader info;
  info.width = 5;
  info.height = 3;
  info.bitCount = 24;
  info.xPelsPerMeter = info.yPelsPerMeter = 2835;
  Bytes bytes(54);
  bmp::EncodeFileHeader(file, bytes.data());
  bmp::EncodeInfoHeader(info, bytes.data() + 14);
  EXPECT_EQ(bytes, Bytes(expected.begin(), expected.begin() + 54));
}

}  // namespace
