#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/core/streams.h"
#include "tests/core/bmp_bytes.h"

namespace {

// A BMP file image put together field by field; unset fields get the values
// a plain writer would use.
struct Bmp {
  std::uint32_t headerSize = 40;
  std::int32_t width = 2;
  std::int32_t height = 2;
  std::uint32_t planes = 1;
  std::uint32_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  Bytes table;                // colour table or masks, right after the header
  std::int64_t offBits = -1;  // -1: right after the table
  Bytes pixels;               // -1 size: the full rows, filled with a pattern
  bool fullRows = true;
  std::int64_t cut = 0;  // bytes dropped from the end
  char sig[2] = {'B', 'M'};

  std::size_t RowBytes() const {
    return (static_cast<std::size_t>(width < 0 ? -width : width) * bits + 31) / 32 * 4;
  }

  Bytes Build() const {
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(sig[0]));
    b.push_back(static_cast<std::uint8_t>(sig[1]));
    Put32(b, 0);  // file size, patched below
    Put32(b, 0);
    const std::size_t headersEnd = 14 + headerSize + table.size();
    Put32(b, static_cast<std::uint32_t>(offBits < 0 ? headersEnd : offBits));
    Put32(b, headerSize);
    if (headerSize == 12) {
      Put16(b, static_cast<std::uint32_t>(width));
      Put16(b, static_cast<std::uint32_t>(height));
      Put16(b, planes);
      Put16(b, bits);
    } else {
      Put32(b, static_cast<std::uint32_t>(width));
      Put32(b, static_cast<std::uint32_t>(height));
      Put16(b, planes);
      Put16(b, bits);
      Put32(b, compression);
      Put32(b, 0);
      Put32(b, 2835);  // resolutions are read and ignored
      Put32(b, 2835);
      Put32(b, colorsUsed);
      Put32(b, 0);
      b.resize(14 + headerSize, 0);
    }
    b.insert(b.end(), table.begin(), table.end());
    if (offBits > static_cast<std::int64_t>(b.size()) && offBits < 4096)
      b.resize(static_cast<std::size_t>(offBits), 0);
    if (fullRows) {
      const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
      for (std::size_t i = 0; i < RowBytes() * rows && i < (1u << 20); ++i)
        b.push_back(static_cast<std::uint8_t>(i * 13 + 1));
    } else {
      b.insert(b.end(), pixels.begin(), pixels.end());
    }
    b.resize(b.size() - static_cast<std::size_t>(cut));
    const std::uint32_t size = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return b;
  }
};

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
  up.fullRows = false;
  up.pixels = {1, 2, 3, 0, 4, 5, 6, 0};  // bottom row first
  Bmp down = up;
  down.height = -2;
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
  plain.bits = 16;
  TBitmap b = Load(plain.Build());
  EXPECT_EQ(b.BitCount(), 16);
  EXPECT_EQ(b.BitFields(), (TBitFields{0x7C00, 0x03E0, 0x001F}));

  Bmp masked = plain;
  masked.compression = 3;
  masked.table = Masks(0xF800, 0x07E0, 0x001F);
  b = Load(masked.Build());
  EXPECT_EQ(b.BitFields(), (TBitFields{0xF800, 0x07E0, 0x001F}));

  // Version 4 and 5 headers carry the masks inside.
  for (std::uint32_t size : {52u, 56u, 108u, 124u}) {
    Bmp v = plain;
    v.bits = 32;
    v.compression = 3;
    v.headerSize = size;
    Bytes built = v.Build();
    const Bytes m = Masks(0x3FF00000, 0x000FFC00, 0x000003FF);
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
    EXPECT_EQ(b.ScanLine(1)[0], 1) << size << ": the first stored row is the bottom one";
  }
}

TEST(BmpLoad, PaletteFromColorsUsedPaddedToTheFullTable) {
  Bmp bmp;
  bmp.bits = 8;
  bmp.colorsUsed = 2;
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
  bmp.bits = 8;
  bmp.table = Bytes(256 * 3, 0);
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
  gray.bits = 8;
  gray.colorsUsed = 256;
  for (int i = 0; i < 256; ++i)
    gray.table.insert(gray.table.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                         static_cast<std::uint8_t>(i), 0});
  const Bytes grayBytes = gray.Build();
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
  s.SetPosition(6);
  TBitmap b;
  b.LoadFromStream(s);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(s.Position(), 6 + static_cast<std::int64_t>(image.size()));
}

struct Malformed {
  const char* what;
  const char* reason;
  Bmp bmp;
};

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

INSTANTIATE_TEST_SUITE_P(
    Table, BmpRefused,
    ::testing::Values(
        Case("bad signature", "no BMP signature", [](Bmp& b) { b.sig[1] = 'A'; }),
        Case("cut inside the file header", "the data ends early", [](Bmp& b) { b.cut = 70 - 10; }),
        Case("cut inside the info header", "the data ends early", [](Bmp& b) { b.cut = 70 - 30; }),
        Case("header size 20", "unsupported header size", [](Bmp& b) { b.headerSize = 20; }),
        Case("header size 0", "unsupported header size", [](Bmp& b) { b.headerSize = 0; }),
        Case("width 0", "zero or negative size", [](Bmp& b) { b.width = 0; }),
        Case("negative width", "zero or negative size", [](Bmp& b) { b.width = -2; }),
        Case("height 0", "zero or negative size", [](Bmp& b) { b.height = 0; }),
        Case("height of the lowest int", "the image is too large",
             [](Bmp& b) {
               b.height = INT32_MIN;
               b.fullRows = false;
             }),
        Case("two planes", "planes not 1", [](Bmp& b) { b.planes = 2; }),
        Case("depth 2", "unsupported depth", [](Bmp& b) { b.bits = 2; }),
        Case("depth 0", "unsupported depth", [](Bmp& b) { b.bits = 0; }),
        Case("depth 48", "unsupported depth", [](Bmp& b) { b.bits = 48; }),
        Case("16 bits in the core header", "unsupported depth",
             [](Bmp& b) {
               b.headerSize = 12;
               b.bits = 16;
             }),
        Case("run-length 8 bits", "unsupported compression",
             [](Bmp& b) {
               b.bits = 8;
               b.compression = 1;
             }),
        Case("run-length 4 bits", "unsupported compression",
             [](Bmp& b) {
               b.bits = 4;
               b.compression = 2;
             }),
        Case("embedded JPEG", "unsupported compression", [](Bmp& b) { b.compression = 4; }),
        Case("masks on 24 bits", "unsupported compression",
             [](Bmp& b) {
               b.compression = 3;
               b.table = Masks(0xFF, 0xFF00, 0xFF0000);
             }),
        Case("zero mask", "unsupported colour masks",
             [](Bmp& b) {
               b.bits = 16;
               b.compression = 3;
               b.table = Masks(0, 0x3E0, 0x1F);
             }),
        Case("split mask", "unsupported colour masks",
             [](Bmp& b) {
               b.bits = 16;
               b.compression = 3;
               b.table = Masks(0x7C01, 0x3E0, 0x1E);
             }),
        Case("mask wider than the pixel", "unsupported colour masks",
             [](Bmp& b) {
               b.bits = 16;
               b.compression = 3;
               b.table = Masks(0x1F0000, 0x3E0, 0x1F);
             }),
        Case("too many colours", "too many palette entries",
             [](Bmp& b) {
               b.bits = 8;
               b.colorsUsed = 300;
             }),
        Case("17 colours at 4 bits", "too many palette entries",
             [](Bmp& b) {
               b.bits = 4;
               b.colorsUsed = 17;
               b.table = Bytes(68, 0);
             }),
        Case("table cut short", "the data ends early",
             [](Bmp& b) {
               b.bits = 8;
               b.table = Bytes(1024, 0);
               b.fullRows = false;
               b.cut = 924;
             }),
        Case("offset inside the headers", "the pixel offset lies inside the headers",
             [](Bmp& b) { b.offBits = 50; }),
        Case("offset inside the table", "the pixel offset lies inside the headers",
             [](Bmp& b) {
               b.bits = 8;
               b.table = Bytes(1024, 0);
               b.offBits = 54 + 1000;
             }),
        Case("offset past the data", "the pixel offset lies past the data",
             [](Bmp& b) { b.offBits = 1000000; }),
        Case("offset of 4 GiB", "the pixel offset lies past the data",
             [](Bmp& b) { b.offBits = 0xFFFFFFFF; }),
        Case("last row one byte short", "the data ends early", [](Bmp& b) { b.cut = 1; }),
        Case("no pixels at all", "the data ends early", [](Bmp& b) { b.fullRows = false; }),
        Case("60000 x 60000 with few bytes", "the data ends early",
             [](Bmp& b) {
               b.width = 60000;
               b.height = 60000;
               b.fullRows = false;
               b.pixels = Bytes(100, 0);
             }),
        Case("largest size with few bytes", "the data ends early",
             [](Bmp& b) {
               b.width = INT32_MAX;
               b.height = INT32_MAX;
               b.bits = 32;
               b.fullRows = false;
             }),
        Case("top-down largest size", "the data ends early",
             [](Bmp& b) {
               b.width = INT32_MAX;
               b.height = -INT32_MAX;
               b.fullRows = false;
             })),
    [](const ::testing::TestParamInfo<Malformed>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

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
  bmp.fullRows = false;
  TBitmap b;
  TMemoryStream s;
  try {
    b.LoadFromStream(*StreamOf(bmp.Build(), s));
    FAIL() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Bitmap image is not valid: the data ends early");
  }
}

}  // namespace
