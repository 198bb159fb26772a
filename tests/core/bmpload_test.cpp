/*
 * Feeds built BMP images to TBitmap::LoadFromStream. The first tests load valid images and look at
 * row order, masks, header sizes, palettes and the final stream position. The refusals come from a
 * table: each case edits one default image and names the reason the exception must give, and the
 * test then checks that the bitmap loaded into kept its old contents.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/core/streams.h"
#include "tests/bmpbuilder.h"
#include "tests/core/bmp_bytes.h"

namespace {

// The shared builder with full rows of a pattern and the usual resolution
// (which the reader reads and ignores).
struct Bmp : BmpSpec {
  // The unedited image is 2 x 2 at 24 bits: 54 header bytes and two rows of 8, 70 in all. A test
  // with its own pixels has to turn patternRows off, since MakeBmp ignores pixels while it is on.
  Bmp() {
    patternRows = true;
    xPels = yPels = 2835;
  }
  Bytes Build() const { return MakeBmp(*this); }
};

// Twelve bytes, red first, as they follow a 40-byte header.
Bytes Masks(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  Bytes m;
  Put32(m, r);
  Put32(m, g);
  Put32(m, b);
  return m;
}

TBitmap Load(const Bytes& bytes) {
  TMemoryStream s;
  TBitmap b;
  b.LoadFromStream(*StreamOf(bytes, s));
  return b;
}

TEST(BmpLoad, TopDownAndBottomUpGiveTheSameImage) {
  Bmp up;
  up.width = 1;
  up.height = 2;
  up.patternRows = false;
  up.pixels = {1, 2, 3, 0, 4, 5, 6, 0};  // bottom row first
  Bmp down = up;
  down.height = -2;
  // The same rows swapped, so both files describe one image with 4, 5, 6 on top.
  down.pixels = {4, 5, 6, 0, 1, 2, 3, 0};  // top row first
  for (const Bmp& bmp : {up, down}) {
    const TBitmap b = Load(bmp.Build());
    ASSERT_EQ(b.Height(), 2);
    EXPECT_EQ(b.ScanLine(0)[0], 4) << "top row";
    EXPECT_EQ(b.ScanLine(1)[2], 3) << "bottom row";
  }
}

TEST(BmpLoad, SixteenBitsDefaultTo555AndMasksAreRead) {
  Bmp plain;
  plain.bitCount = 16;
  TBitmap b = Load(plain.Build());
  EXPECT_EQ(b.BitCount(), 16);
  EXPECT_EQ(b.BitFields(), (TBitFields{0x7C00, 0x03E0, 0x001F}));

  Bmp masked = plain;
  masked.compression = 3;
  // After a 40-byte header the masks sit between header and pixels; MakeBmp counts them in the
  // offset, 54 + 12 = 66.
  masked.table = Masks(0xF800, 0x07E0, 0x001F);
  b = Load(masked.Build());
  EXPECT_EQ(b.BitFields(), (TBitFields{0xF800, 0x07E0, 0x001F}));

  // Version 4 and 5 headers carry the masks inside.
  for (std::uint32_t size : {52u, 56u, 108u, 124u}) {
    Bmp v = plain;
    v.bitCount = 32;
    v.compression = 3;
    v.headerSize = size;
    Bytes built = v.Build();
    const Bytes m = Masks(0x3FF00000, 0x000FFC00, 0x000003FF);
    // Offset 54 is 14 + 40, the mask fields within these longer headers. MakeBmp leaves them zero,
    // so they are patched in afterwards; in the 52-byte header they are the last twelve bytes.
    std::copy(m.begin(), m.end(), built.begin() + 54);
    b = Load(built);
    EXPECT_EQ(b.BitCount(), 32) << size;
    EXPECT_EQ(b.BitFields(), (TBitFields{0x3FF00000, 0x000FFC00, 0x000003FF})) << size;
  }
}

TEST(BmpLoad, EveryHeaderSizeReadsAPlainImage) {
  for (std::uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    Bmp bmp;
    bmp.headerSize = size;
    bmp.width = 3;
    const TBitmap b = Load(bmp.Build());
    EXPECT_EQ(b.Width(), 3) << size;
    EXPECT_EQ(b.BitCount(), 24) << size;
    // The pattern starts with 0 * 13 + 1 = 1, the first pixel byte of the file.
    EXPECT_EQ(b.ScanLine(1)[0], 1) << size << ": the first stored row is the bottom one";
  }
}

TEST(BmpLoad, PaletteFromColorsUsedPaddedToTheFullTable) {
  Bmp bmp;
  bmp.bitCount = 8;
  // Only eight table bytes follow, so pixels start at 62. A reader that assumed 256 entries would
  // run on into the pixels and past the end.
  bmp.clrUsed = 2;
  bmp.table = {10, 20, 30, 0, 40, 50, 60, 0};
  const TBitmap b = Load(bmp.Build());
  ASSERT_EQ(b.Palette().size(), 256u);
  EXPECT_EQ(b.Palette()[0], (TRGBQuad{10, 20, 30, 0}));
  EXPECT_EQ(b.Palette()[1], (TRGBQuad{40, 50, 60, 0}));
  EXPECT_EQ(b.Palette()[2], TRGBQuad{}) << "indexes past the table have an entry";
}

TEST(BmpLoad, OldCoreHeaderWithThreeByteEntries) {
  Bmp bmp;
  bmp.headerSize = 12;
  bmp.bitCount = 8;
  // This header has no colour count, so the table has all 256 entries.
  bmp.table = Bytes(256 * 3, 0);
  // Entry 1 starts at byte 3; read as four-byte entries, the 7 would land in entry 0.
  bmp.table[3] = 7;  // entry 1: blue 7
  const TBitmap b = Load(bmp.Build());
  EXPECT_EQ(b.BitCount(), 8);
  EXPECT_EQ(b.Palette()[1].rgbBlue, 7);
}

// What a JPEG decoder's BMP writer gives: an 8-bit image with a 256-entry
// table, biClrUsed 256 and a resolution, and a plain 24-bit image.
TEST(BmpLoad, DecoderStyleImages) {
  Bmp gray;
  gray.width = 3;
  gray.bitCount = 8;
  gray.clrUsed = 256;
  for (int i = 0; i < 256; ++i)
    gray.table.insert(gray.table.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                         static_cast<std::uint8_t>(i), 0});
  const Bytes grayBytes = gray.Build();
  // 54 + 256 * 4. Two rows of three pixels, padded to four bytes, then make 1086.
  ASSERT_EQ(U32(grayBytes, 10), 1078u);
  ASSERT_EQ(grayBytes.size(), 1086u);
  const TBitmap g = Load(grayBytes);
  EXPECT_EQ(g.BitCount(), 8);
  EXPECT_EQ(g.Palette()[200], (TRGBQuad{200, 200, 200, 0}));

  Bmp color;
  const Bytes colorBytes = color.Build();
  ASSERT_EQ(colorBytes.size(), 70u);
  EXPECT_EQ(Load(colorBytes).BitCount(), 24);
}

TEST(BmpLoad, ReadsFromTheCurrentPositionOfTheStream) {
  Bmp bmp;
  const Bytes image = bmp.Build();
  TMemoryStream s;
  s.WriteBuffer("prefix", 6);
  s.WriteBuffer(image.data(), image.size());
  s.WriteBuffer("tail", 4);
  // The pixel offset counts from the start of the image, not of the stream. Loading must stop
  // right after the last row and leave "tail" unread.
  s.SetPosition(6);
  TBitmap b;
  b.LoadFromStream(s);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(s.Position(), 6 + static_cast<std::int64_t>(image.size()));
}

struct Malformed {
  const char* what;
  // The text after the common prefix of the message, compared in full.
  const char* reason;
  Bmp bmp;
};

// Takes a plain function pointer, which the lambdas in the table convert to because they capture
// nothing.
Malformed Case(const char* what, const char* reason, void (*edit)(Bmp&)) {
  Malformed m{what, reason, {}};
  edit(m.bmp);
  return m;
}

void PrintTo(const Malformed& m, std::ostream* os) {
  *os << m.what;
}

class BmpRefused : public ::testing::TestWithParam<Malformed> {};

TEST_P(BmpRefused, InvalidGraphicAndBitmapUnchanged) {
  const Bytes bytes = GetParam().bmp.Build();
  TBitmap b;
  b.SetSize(3, 1, 8);
  b.ScanLine(0)[1] = 42;
  // Compared by address afterwards, so a refusal may not even replace the buffer with an equal
  // one.
  const void* buffer = b.PixelBuffer();
  TMemoryStream s;
  try {
    b.LoadFromStream(*StreamOf(bytes, s));
    FAIL() << GetParam().what << ": loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.what(), "Bitmap image is not valid: " + std::string(GetParam().reason));
  }
  EXPECT_EQ(b.PixelBuffer(), buffer);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.BitCount(), 8);
  EXPECT_EQ(std::as_const(b).ScanLine(0)[1], 42);
}

// Cuts count from the 70 bytes of the default image: 70 - 10 leaves 10 of the 14 file-header
// bytes, and 70 - 30 leaves 16 of the 40 info-header bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, BmpRefused,
    ::testing::Values(
        Case("bad signature", "no BMP signature", [](Bmp& b) { b.signature = 0x4142; }),
        Case("cut inside the file header", "the data ends early", [](Bmp& b) { b.cut = 70 - 10; }),
        Case("cut inside the info header", "the data ends early", [](Bmp& b) { b.cut = 70 - 30; }),
        Case("header size 20", "unsupported header size", [](Bmp& b) { b.headerSize = 20; }),
        Case("header size 0", "unsupported header size", [](Bmp& b) { b.headerSize = 0; }),
        Case("width 0", "zero or negative size", [](Bmp& b) { b.width = 0; }),
        Case("negative width", "zero or negative size", [](Bmp& b) { b.width = -2; }),
        Case("height 0", "zero or negative size", [](Bmp& b) { b.height = 0; }),
        Case("height of the lowest int", "the image is too large",
             [](Bmp& b) {
               // Its magnitude, 2^31, does not fit a 32-bit int, so it cannot be turned into a row
               // count by negation. The top-down case at the end uses -INT32_MAX, which can, and
               // fails for missing data instead.
               b.height = INT32_MIN;
               b.patternRows = false;
             }),
        Case("two planes", "planes not 1", [](Bmp& b) { b.planes = 2; }),
        Case("depth 2", "unsupported depth", [](Bmp& b) { b.bitCount = 2; }),
        Case("depth 0", "unsupported depth", [](Bmp& b) { b.bitCount = 0; }),
        Case("depth 48", "unsupported depth", [](Bmp& b) { b.bitCount = 48; }),
        Case("16 bits in the core header", "unsupported depth",
             [](Bmp& b) {
               b.headerSize = 12;
               b.bitCount = 16;
             }),
        Case("run-length 8 bits", "unsupported compression",
             [](Bmp& b) {
               b.bitCount = 8;
               b.compression = 1;
             }),
        Case("run-length 4 bits", "unsupported compression",
             [](Bmp& b) {
               b.bitCount = 4;
               b.compression = 2;
             }),
        Case("embedded JPEG", "unsupported compression", [](Bmp& b) { b.compression = 4; }),
        Case("masks on 24 bits", "unsupported compression",
             [](Bmp& b) {
               b.compression = 3;
               // Masks of whole, separate bytes, so the depth is what gets refused.
               b.table = Masks(0xFF, 0xFF00, 0xFF0000);
             }),
        Case("zero mask", "unsupported colour masks",
             [](Bmp& b) {
               b.bitCount = 16;
               b.compression = 3;
               b.table = Masks(0, 0x3E0, 0x1F);
             }),
        Case("split mask", "unsupported colour masks",
             [](Bmp& b) {
               b.bitCount = 16;
               b.compression = 3;
               // Red has bits 10 to 14 and bit 0, with a hole between. Blue gives up bit 0, so the
               // masks do not overlap and the hole alone is at fault.
               b.table = Masks(0x7C01, 0x3E0, 0x1E);
             }),
        Case("mask wider than the pixel", "unsupported colour masks",
             [](Bmp& b) {
               b.bitCount = 16;
               b.compression = 3;
               // Bits 16 to 20, above a 16-bit pixel.
               b.table = Masks(0x1F0000, 0x3E0, 0x1F);
             }),
        Case("too many colours", "too many palette entries",
             [](Bmp& b) {
               b.bitCount = 8;
               // No table is supplied, yet the reason names the count: it must be checked before
               // the table is read.
               b.clrUsed = 300;
             }),
        Case("17 colours at 4 bits", "too many palette entries",
             [](Bmp& b) {
               b.bitCount = 4;
               b.clrUsed = 17;
               // All 17 entries are present, so the limit of 16 refuses them, not a lack of bytes.
               b.table = Bytes(68, 0);
             }),
        Case("table cut short", "the data ends early",
             [](Bmp& b) {
               b.bitCount = 8;
               b.table = Bytes(1024, 0);
               b.patternRows = false;
               // 1078 - 924 = 154 bytes remain, 100 of them from a table of 1024.
               b.cut = 924;
             }),
        Case("offset inside the headers", "the pixel offset lies inside the headers",
             [](Bmp& b) { b.offBits = 50; }),
        Case("offset inside the table", "the pixel offset lies inside the headers",
             [](Bmp& b) {
               b.bitCount = 8;
               b.table = Bytes(1024, 0);
               // 1054 lies past the headers but before the table's end at 1078.
               b.offBits = 54 + 1000;
             }),
        Case("offset past the data", "the pixel offset lies past the data",
             [](Bmp& b) { b.offBits = 1000000; }),
        Case("offset of 4 GiB", "the pixel offset lies past the data",
             [](Bmp& b) { b.offBits = 0xFFFFFFFF; }),
        Case("last row one byte short", "the data ends early", [](Bmp& b) { b.cut = 1; }),
        Case("no pixels at all", "the data ends early", [](Bmp& b) { b.patternRows = false; }),
        Case("60000 x 60000 with few bytes", "the data ends early",
             [](Bmp& b) {
               b.width = 60000;
               b.height = 60000;
               b.patternRows = false;
               // The rows would need 180000 * 60000 bytes, about 10.8 billion.
               b.pixels = Bytes(100, 0);
             }),
        Case("largest size with few bytes", "the data ends early",
             [](Bmp& b) {
               b.width = INT32_MAX;
               b.height = INT32_MAX;
               // The declared pixels take just under 2^64 bytes. The size check must not overflow,
               // and the answer is still missing data, not a size limit.
               b.bitCount = 32;
               b.patternRows = false;
             }),
        Case("top-down largest size", "the data ends early",
             [](Bmp& b) {
               b.width = INT32_MAX;
               b.height = -INT32_MAX;
               b.patternRows = false;
             })),
    [](const ::testing::TestParamInfo<Malformed>& info) {
      std::string name;
      // GoogleTest allows only letters, digits and underscores in these names and needs them
      // unique, so two cases may not differ in punctuation alone.
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// No bytes are an error, not an empty image; what saving an empty bitmap gives therefore cannot be
// loaded again.
TEST(BmpRefused, EmptyStream) {
  TMemoryStream s;
  TBitmap b;
  EXPECT_THROW(b.LoadFromStream(s), EInvalidGraphic);
  EXPECT_TRUE(b.Empty());
}

// A header that declares a screen-sized image is refused for the missing
// bytes, before anything of that size is allocated.
TEST(BmpRefused, HugeDeclaredSizeNamesTheShortData) {
  Bmp bmp;
  bmp.width = 60000;
  bmp.height = 60000;
  bmp.patternRows = false;
  TBitmap b;
  TMemoryStream s;
  try {
    // The stream holds just 54 bytes of headers, and the bitmap is a fresh one with nothing to
    // keep.
    b.LoadFromStream(*StreamOf(bmp.Build(), s));
    FAIL() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Bitmap image is not valid: the data ends early");
  }
}

}  // namespace
