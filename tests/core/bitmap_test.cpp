/*
 * Drives TBitmap through its public calls and compares the outcome with bytes worked out by hand
 * or by a plain loop. The saving tests turn a bitmap into a byte vector and look at headers,
 * colour table and rows at fixed offsets, and the round trip loads such bytes and saves them
 * again. The copy tests follow the pixel buffer's address and use count to see when bitmaps share
 * pixels; they read through std::as_const, because the non-const ScanLine is what detaches a
 * shared buffer. The file tests write into a temporary directory and compare the file with what a
 * memory stream received.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/core/pagebuffer.h"
#include "platform/core/streams.h"
#include "tests/core/bmp_bytes.h"
#include "tests/tempdir.h"
#include "tests/testnames.h"

namespace {

// Fills the data bytes of every row (not the padding) with a pattern.
void Fill(TBitmap& b, std::uint8_t seed) {
  // Rounded up to whole bytes: 33 pixels of 1 bit give (33 + 7) / 8 = 5 bytes, though the padded
  // row takes 8. At 1 and 4 bits the unused low bits of the last byte are filled as well.
  const std::size_t dataBytes = (static_cast<std::size_t>(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* row = b.ScanLine(y);
    // Neighbouring rows and bytes differ, so swapped rows or shifted bytes show up. With seed 1,
    // byte 2 of row 1 is 1 + 31 + 14 = 46; sums past 255 wrap.
    for (std::size_t i = 0; i < dataBytes; ++i)
      row[i] = static_cast<std::uint8_t>(seed + 31 * y + 7 * i);
  }
}

// An image to save and the shape its file must have. The two depths differ for 16 and 32 bits,
// which are written as 24.
struct Layout {
  int bits, width, height;
  int fileBits;              // depth written
  std::size_t entries;       // colour-table entries written
  std::size_t fileRowBytes;  // padded row length in the file
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Layout; without it a failure would print the raw bytes of the struct.
void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.bits << " bits " << l.width << "x" << l.height;
}

class BmpLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(BmpLayout, HeadersTableAndRowSizes) {
  const Layout& p = GetParam();
  TBitmap b;
  b.SetSize(p.width, p.height, p.bits);
  Fill(b, 1);
  const Bytes f = SaveBytes(b);

  // 14 bytes of file header and 40 of info header, then four bytes per colour: 256 entries put the
  // pixels at 54 + 1024 = 1078.
  const std::size_t offBits = 54 + 4 * p.entries;
  // Fatal, because the plain indexing below needs the bytes to be there.
  ASSERT_EQ(f.size(), offBits + p.fileRowBytes * p.height);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(U32(f, 2), f.size()) << "bfSize";
  EXPECT_EQ(U32(f, 6), 0u) << "reserved";
  EXPECT_EQ(U32(f, 10), offBits) << "bfOffBits";
  EXPECT_EQ(U32(f, 14), 40u) << "biSize";
  EXPECT_EQ(U32(f, 18), static_cast<std::uint32_t>(p.width));
  EXPECT_EQ(U32(f, 22), static_cast<std::uint32_t>(p.height)) << "positive: bottom-up";
  EXPECT_EQ(U16(f, 26), 1u) << "biPlanes";
  EXPECT_EQ(U16(f, 28), static_cast<std::uint32_t>(p.fileBits));
  // Six fields, at 30 to 50. A colour count of 0 stands for the full table of the depth, which is
  // why it goes with 2, 16 or 256 written entries.
  for (std::size_t at = 30; at < 54; at += 4)
    EXPECT_EQ(U32(f, at), 0u) << "compression, size, resolutions, colour counts at " << at;
}

// Widths lie on both sides of a 32-bit boundary: at 8 bits, 4 pixels fill one word exactly and 5
// need two. The 16-bit case of width 3 is sized by the written depth: 3 * 24 = 72 bits, three
// words, 12 bytes.
INSTANTIATE_TEST_SUITE_P(PerDepth, BmpLayout,
                         ::testing::Values(Layout{1, 1, 2, 1, 2, 4}, Layout{1, 33, 3, 1, 2, 8},
                                           Layout{4, 3, 2, 4, 16, 4}, Layout{4, 9, 1, 4, 16, 8},
                                           Layout{8, 5, 2, 8, 256, 8}, Layout{8, 4, 3, 8, 256, 4},
                                           Layout{16, 3, 2, 24, 0, 12}, Layout{24, 3, 2, 24, 0, 12},
                                           Layout{24, 4, 1, 24, 0, 12}, Layout{32, 2, 2, 24, 0, 8},
                                           Layout{32, 1, 1, 24, 0, 4}),
                         PrintedCaseName());

TEST(BmpWrite, BottomRowFirstWithZeroPadding) {
  TBitmap b;
  b.SetSize(5, 3, 8);  // rows of 5 bytes padded to 8
  // A different value per row, 0x10 at the top to 0x30 at the bottom, makes the stored row order
  // visible. The three padding bytes are left alone.
  for (int y = 0; y < 3; ++y) std::memset(b.ScanLine(y), 0x10 * (y + 1), 5);
  const Bytes f = SaveBytes(b);
  const std::size_t px = 54 + 1024;
  ASSERT_EQ(f.size(), px + 3 * 8);
  const Bytes expected = {0x30, 0x30, 0x30, 0x30, 0x30, 0, 0, 0,  // bottom row
                          0x20, 0x20, 0x20, 0x20, 0x20, 0, 0, 0,
                          0x10, 0x10, 0x10, 0x10, 0x10, 0, 0, 0};  // top row
  EXPECT_EQ(Bytes(f.begin() + px, f.end()), expected);
}

TEST(BmpWrite, PaletteIsWrittenInFullAndPadded) {
  TBitmap b;
  b.SetSize(1, 1, 4);
  // The 9 in the fourth byte must not reach the file, where that byte is written as 0. Only two of
  // the sixteen entries are given; the other fourteen have to come out black.
  b.SetPalette({{1, 2, 3, 9}, {4, 5, 6, 0}});
  ASSERT_EQ(b.Palette().size(), 16u) << "the table always covers every pixel value";
  const Bytes f = SaveBytes(b);
  ASSERT_EQ(U32(f, 10), 54u + 64);
  const Bytes table(f.begin() + 54, f.begin() + 54 + 64);
  Bytes expected(64, 0);
  const std::uint8_t first[] = {1, 2, 3, 0, 4, 5, 6, 0};  // blue, green, red, 0
  std::memcpy(expected.data(), first, sizeof first);
  EXPECT_EQ(table, expected);
}

// Three ways to have no pixels: never sized, sized with a zero side, and cleared. Saving then
// gives no bytes at all, not even headers.
TEST(BmpWrite, EmptyBitmapWritesNothing) {
  TBitmap never;
  EXPECT_TRUE(never.Empty());
  EXPECT_EQ(never.BitCount(), 0);
  EXPECT_TRUE(SaveBytes(never).empty());

  TBitmap flat;
  // A zero width is accepted here, while SetSizeRefusals shows a negative one throwing.
  flat.SetSize(0, 10, 24);
  EXPECT_TRUE(flat.Empty());
  EXPECT_TRUE(SaveBytes(flat).empty());

  TBitmap cleared;
  cleared.SetSize(4, 4, 24);
  cleared.Clear();
  EXPECT_TRUE(SaveBytes(cleared).empty());
}

// Expected 24-bit output pixel (blue, green, red) of one 16- or 32-bit pixel.
struct Conversion {
  int bits;
  TBitFields fields;
  // The value as a number; the test stores it lowest byte first, and a 16-bit case uses just the
  // low two bytes.
  std::uint32_t pixel;
  std::uint8_t blue, green, red;
};

void PrintTo(const Conversion& c, std::ostream* os) {
  *os << c.bits << " bits, pixel 0x" << std::hex << c.pixel;
}

class BmpConversion : public ::testing::TestWithParam<Conversion> {};

TEST_P(BmpConversion, WrittenAs24Bits) {
  const Conversion& c = GetParam();
  TBitmap b;
  b.SetSize(1, 1, c.bits);
  // Has to follow SetSize, which puts in the default masks of the depth.
  b.SetBitFields(c.fields);
  std::uint8_t* p = b.ScanLine(0);
  // Little-endian, so 0x8410 is stored as 0x10, 0x84.
  for (int i = 0; i < c.bits / 8; ++i) p[i] = static_cast<std::uint8_t>(c.pixel >> (8 * i));
  const Bytes f = SaveBytes(b);
  // One pixel of three bytes, padded to a row of four.
  ASSERT_EQ(f.size(), 54u + 4);
  EXPECT_EQ(U16(f, 28), 24u);
  EXPECT_EQ(f[54], c.blue);
  EXPECT_EQ(f[55], c.green);
  EXPECT_EQ(f[56], c.red);
  EXPECT_EQ(f[57], 0) << "padding";
}

// Masks in the order red, green, blue.
constexpr TBitFields k565{0xF800, 0x07E0, 0x001F};
constexpr TBitFields k555{0x7C00, 0x03E0, 0x001F};
constexpr TBitFields k888{0xFF0000, 0x00FF00, 0x0000FF};
// Ten bits per channel lose their low two on the way to eight: 0x200 becomes 0x80, and 3 becomes
// 0.
constexpr TBitFields k101010{0x3FF00000, 0x000FFC00, 0x000003FF};

// Five bits widen as v << 3 | v >> 2 and six as v << 2 | v >> 4, so full scale reaches 255: 16 of
// 31 gives 128 + 4 = 132, 32 of 63 gives 128 + 2 = 130, and 1 of 31 gives 8.
INSTANTIATE_TEST_SUITE_P(
    SixteenAndThirtyTwo, BmpConversion,
    ::testing::Values(
        Conversion{16, k565, 0xFFFF, 255, 255, 255}, Conversion{16, k565, 0xF800, 0, 0, 255},
        Conversion{16, k565, 0x07E0, 0, 255, 0}, Conversion{16, k565, 0x001F, 255, 0, 0},
        // r = 16 of 31, g = 32 of 63, b = 16 of 31: bits repeated downwards
        Conversion{16, k565, 0x8410, 132, 130, 132}, Conversion{16, k555, 0x7FFF, 255, 255, 255},
        Conversion{16, k555, 0x8000, 0, 0, 0},  // the unused top bit
        Conversion{16, k555, 0x0421, 8, 8, 8}, Conversion{32, k888, 0x00123456, 0x56, 0x34, 0x12},
        Conversion{32, k888, 0xFF123456, 0x56, 0x34, 0x12},  // alpha dropped
        Conversion{32, k101010, 0x3FFFFFFF, 255, 255, 255},
        Conversion{32, k101010, 0x20080200, 0x80, 0x80, 0x80},
        Conversion{32, k101010, 0x00000003, 0, 0, 0}),
    PrintedCaseName());

TEST(Bitmap, DefaultMasksPerDepth) {
  TBitmap b;
  b.SetSize(1, 1, 16);
  // The default for a bitmap sized in memory. A plain 16-bit file loads as 5-5-5 instead, so the
  // two defaults must not be merged.
  EXPECT_EQ(b.BitFields(), k565);
  b.SetSize(1, 1, 32);
  EXPECT_EQ(b.BitFields(), k888);
}

TEST(Bitmap, SetSizeRefusals) {
  TBitmap b;
  b.SetSize(2, 2, 24);
  // An impossible depth or a negative side is an invalid graphic; a valid shape too big to hold is
  // reported as lack of memory.
  EXPECT_THROW(b.SetSize(2, 2, 12), EInvalidGraphic);
  EXPECT_THROW(b.SetSize(-1, 2, 24), EInvalidGraphic);
  EXPECT_THROW(b.SetSize(100000, 100000, 32), EOutOfMemory);
  // The byte count here is 2^64 - 2^34 + 4, which no longer fits a signed 64-bit integer; it must
  // still be refused and not wrap into a small or negative size.
  EXPECT_THROW(b.SetSize(0x7FFFFFFF, 0x7FFFFFFF, 32), EOutOfMemory);
  EXPECT_EQ(b.Width(), 2) << "a refused size leaves the bitmap as it was";
  EXPECT_THROW(b.ScanLine(2), EInvalidGraphic);
  EXPECT_THROW(b.ScanLine(-1), EInvalidGraphic);
}

class BmpRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(BmpRoundTrip, SaveLoadSave) {
  const int bits = GetParam();
  TBitmap b;
  b.SetSize(7, 5, bits);
  Fill(b, 3);
  if (bits <= 8) {
    std::vector<TRGBQuad> pal;
    // The channels run differently so that a swap is noticed. Red wraps past 255: entry 86 gets
    // 258 - 256 = 2.
    for (int i = 0; i < (1 << bits); ++i)
      pal.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                     static_cast<std::uint8_t>(i * 3), 0});
    b.SetPalette(pal);
  }
  const Bytes first = SaveBytes(b);

  TMemoryStream s;
  TBitmap back;
  back.LoadFromStream(*StreamOf(first, s));
  EXPECT_EQ(s.Position(), s.Size()) << "the whole image consumed";
  EXPECT_EQ(back.Width(), 7);
  EXPECT_EQ(back.Height(), 5);
  // Saving converted 16 and 32 bits to 24, so the original depth cannot come back.
  EXPECT_EQ(back.BitCount(), bits == 16 || bits == 32 ? 24 : bits);
  // Converted images have another row layout than the source; for them the second save below is
  // the check.
  if (bits <= 8 || bits == 24) {
    EXPECT_EQ(back.Palette(), b.Palette());
    for (int y = 0; y < 5; ++y)
      EXPECT_EQ(std::memcmp(back.ScanLine(y), b.ScanLine(y), b.RowBytes()), 0) << "row " << y;
  }
  EXPECT_EQ(SaveBytes(back), first) << "writing the loaded bitmap gives the same bytes";
}

INSTANTIATE_TEST_SUITE_P(PerDepth, BmpRoundTrip, ::testing::Values(1, 4, 8, 16, 24, 32),
                         PrintedCaseName());

TEST(BitmapCopy, CopiesStayIndependent) {
  TBitmap a;
  a.SetSize(3, 2, 8);
  a.SetPalette({{1, 1, 1, 0}});
  a.ScanLine(0)[0] = 11;

  // Four routes to a copy: construction, assignment, Clone and Assign. The source is changed only
  // after all of them exist, so a copy still tied to it would show 99 or the second palette.
  TBitmap b(a);
  TBitmap c;
  c = a;
  std::unique_ptr<TGraphic> d = a.Clone();
  TBitmap e;
  e.Assign(a);

  a.ScanLine(0)[0] = 99;
  a.SetPalette({{2, 2, 2, 0}});
  // Pointers to const, so that ScanLine in the loop reads without detaching.
  const std::vector<const TBitmap*> copies = {&b, &c, static_cast<const TBitmap*>(d.get()), &e};
  for (const TBitmap* copy : copies) {
    const TBitmap& k = *copy;
    EXPECT_EQ(k.ScanLine(0)[0], 11);
    EXPECT_EQ(k.Palette()[0].rgbBlue, 1);
  }
  // Now a copy is written instead of the source. This byte was not set before, so the others must
  // still read 0.
  b.ScanLine(1)[2] = 5;
  EXPECT_EQ(std::as_const(a).ScanLine(1)[2], 0);
  EXPECT_EQ(std::as_const(c).ScanLine(1)[2], 0);

  a.SetSize(1, 1, 24);
  EXPECT_EQ(b.Width(), 3) << "resizing one side leaves the others";
  a.Clear();
  EXPECT_EQ(c.BitCount(), 8);
}

TEST(BitmapCopy, FullScreenCopySharesPixelsUntilWritten) {
  TBitmap screen;
  screen.SetSize(3840, 2160, 32);
  // Written before the address is taken, so the buffer noted below is the one later copies share.
  screen.ScanLine(100)[40] = 7;
  const void* buffer = screen.PixelBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(screen.PixelUseCount(), 1);
  {
    TBitmap copy(screen);
    EXPECT_EQ(copy.PixelBuffer(), buffer) << "no second pixel buffer";
    EXPECT_EQ(screen.PixelUseCount(), 2);
    // Without std::as_const this would call the non-const ScanLine, detach, and bring the count
    // below back to 1.
    EXPECT_EQ(std::as_const(copy).ScanLine(100)[40], 7) << "reading does not detach";
    EXPECT_EQ(copy.PixelUseCount(), 2);
    copy.SetPalette({});
    copy.SetBitFields(k888);
    EXPECT_EQ(copy.PixelUseCount(), 2) << "header changes keep the pixels shared";
  }
  EXPECT_EQ(screen.PixelUseCount(), 1) << "releasing the copy drops the count";

  TBitmap copy = screen;
  EXPECT_EQ(screen.PixelUseCount(), 2);
  // The first write makes a private buffer holding the old contents, so each side ends up as the
  // single user of its own.
  copy.ScanLine(100)[40] = 8;  // the writing side detaches
  EXPECT_NE(copy.PixelBuffer(), buffer);
  EXPECT_EQ(screen.PixelBuffer(), buffer) << "the other side keeps its buffer";
  EXPECT_EQ(screen.PixelUseCount(), 1);
  EXPECT_EQ(copy.PixelUseCount(), 1);
  EXPECT_EQ(std::as_const(screen).ScanLine(100)[40], 7);
  EXPECT_EQ(std::as_const(copy).ScanLine(100)[40], 8);
  // First byte of the last pixel, far from the changed one; it shows that the new buffer was not
  // left partly filled.
  EXPECT_EQ(std::as_const(copy).ScanLine(2159)[3839 * 4], 0) << "the rest was copied";
}

// Pixels held elsewhere (a screen image in shared memory) are read in place,
// never written: a write detaches, and the owner goes with the last holder.
TEST(BitmapCopy, PixelsHeldElsewhereAreUsedInPlace) {
  // 8 * 3 pixels of four bytes, 96 in all. Row 2 byte 31, written through the copy below,
  // corresponds to index 2 * 32 + 31 = 95.
  std::vector<std::uint8_t> memory(8 * 3 * 4, 5);
  auto released = std::make_shared<bool>(false);
  // A shared_ptr given a deleter runs it even for a null pointer, so this one owns nothing and
  // just reports when the last holder lets go. The flag is captured by value and outlives the
  // owner.
  std::shared_ptr<void> owner(nullptr, [released](void*) { *released = true; });
  auto pixels = std::make_shared<PageBuffer>(memory.data(), memory.size(), std::move(owner));
  TBitmap bitmap;
  bitmap.SetPixels(8, 3, 32, pixels);
  EXPECT_EQ(bitmap.PixelBuffer(), memory.data());
  EXPECT_EQ(bitmap.RowBytes(), 32u);
  EXPECT_EQ(bitmap.BitFields(), k888);
  EXPECT_EQ(bitmap.PixelUseCount(), 2) << "the owner's hold counts";
  // Nine pixels a row need 9 * 4 * 3 = 108 bytes, and the buffer has 96.
  EXPECT_THROW(bitmap.SetPixels(9, 3, 32, pixels), EInvalidGraphic) << "too few bytes";
  {
    TBitmap copy = bitmap;
    copy.ScanLine(2)[31] = 9;
    EXPECT_NE(copy.PixelBuffer(), memory.data());
    EXPECT_EQ(memory[95], 5) << "the held pixels are never written";
    EXPECT_EQ(std::as_const(copy).ScanLine(0)[0], 5);
  }
  // Drops the test's own hold. The bitmap still keeps the memory's owner alive until Clear.
  pixels.reset();
  EXPECT_FALSE(*released);
  bitmap.Clear();
  EXPECT_TRUE(*released);
}

// A file counting the writes it is given.
class CountingFile : public TFileStream {
 public:
  using TFileStream::TFileStream;
  // Counts calls, whatever their size, and passes them on unchanged.
  std::size_t Write(const void* buffer, std::size_t count) override {
    ++writes;
    return TFileStream::Write(buffer, count);
  }
  int writes = 0;
};

// A file gets a screen-sized image in a few large writes, or in one where
// idle memory is lent for it (whatever that memory held), byte for byte the
// image a memory stream gets, at every depth (16 and 32 bits converted).
TEST(BitmapFile, LargeImageGoesOutInAFewWritesWithTheSameBytes) {
  const TempDir temp("core-bitmap");
  const std::string path = temp.File("large.bmp");
  for (bool lent : {false, true}) {
    std::shared_ptr<PageBuffer> spare;
    if (lent) {
      // 24 MiB, more than any image below needs; the largest is 5764 * 1083 bytes of rows plus
      // headers, about 6.2 million.
      spare = std::make_shared<PageBuffer>(std::size_t{24} << 20);
      // A non-zero fill, so padding or a header byte the writer forgets to set differs from the
      // memory stream's copy.
      std::memset(spare->data(), 0xEE, spare->size());
      // Lends only while the test is the sole holder; the returned copy raises the count, so the
      // block cannot be lent twice at once. A null result means nothing is lent.
      SetSpareMemoryLender([&](std::size_t size) {
        return spare.use_count() == 1 && size <= spare->size() ? spare : nullptr;
      });
    }
    for (int bits : {1, 4, 8, 16, 24, 32}) {
      SCOPED_TRACE(std::to_string(bits) + (lent ? " bits, lent memory" : " bits"));
      TBitmap b;
      // The odd width leaves padding at the depths written: 1921 bytes become 1924 at 8 bits, 5763
      // become 5764 at 24.
      b.SetSize(1921, bits >= 16 ? 1083 : 3001, bits);
      Fill(b, static_cast<std::uint8_t>(bits));
      // Masks other than the default, so the conversion has to follow the bitmap's own.
      if (bits == 16) b.SetBitFields(k555);
      TMemoryStream memory;
      b.SaveToStream(memory);
      int writes = 0;
      {
        // The inner block ends the file object before the path is read back; its count is copied
        // out first.
        CountingFile file(path, fmCreate);
        b.SaveToStream(file);
        writes = file.writes;
      }
      // One write for each full 4 MiB and one for the rest: 6,242,466 bytes allow two. With lent
      // memory the whole image must go in one.
      const std::size_t most = lent ? 1 : (static_cast<std::size_t>(memory.Size()) >> 22) + 1;
      EXPECT_GE(writes, 1);
      EXPECT_LE(static_cast<std::size_t>(writes), most) << memory.Size() << " bytes";
      TMemoryStream written;
      written.LoadFromFile(path);
      ASSERT_EQ(written.Size(), memory.Size());
      EXPECT_EQ(std::memcmp(written.Memory(), memory.Memory(), memory.Size()), 0);
    }
    // The lender refers to a local of this loop pass, so it must be taken out before that goes
    // away.
    SetSpareMemoryLender(nullptr);
  }
  std::filesystem::remove(path);
}

// A screen-sized 16-bit (5-6-5, 5-5-5) or 32-bit image (split among threads
// when written) into a memory stream, after bytes already there, and into a
// file: the rows a pixel-by-pixel reference gives, bottom row first,
// padding zero.
TEST(BitmapFile, ScreenSizedImageWrittenInPlaceHasTheReferenceBytes) {
  const TempDir temp("core-bitmap");
  const std::string path = temp.File("screen.bmp");
  const int width = 2601, height = 1700;  // 13 MB at 24 bits, a padded row
  // 2601 * 3 = 7803 rounds up to 7804: one padding byte a row, which stays zero in the expected
  // image.
  const std::size_t rowBytes = (width * 3 + 3) / 4 * 4;
  for (const TBitFields& fields : {k565, k555, k888}) {
    const int bits = fields == k888 ? 32 : 16;
    const bool green6 = fields == k565;
    SCOPED_TRACE(std::to_string(bits) + " bits, green mask " + std::to_string(fields.green));
    TBitmap b;
    b.SetSize(width, height, bits);
    b.SetBitFields(fields);
    // Starts from the same value for each set of masks, so a failure repeats. The unsigned product
    // wraps, and the top byte is used because the low bits of such a generator repeat quickly.
    std::uint32_t state = 0x2545F491u;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = b.ScanLine(y);
      // Whatever padding RowBytes takes in is filled too, and that noise must not reach the
      // output.
      for (std::size_t i = 0; i < b.RowBytes(); ++i) {
        state = state * 1664525u + 1013904223u;
        row[i] = static_cast<std::uint8_t>(state >> 24);
      }
    }
    Bytes expected(rowBytes * height, 0);
    for (int y = 0; y < height; ++y) {
      // File row 0 is bitmap row 1699, the bottom one.
      const std::uint8_t* in = std::as_const(b).ScanLine(height - 1 - y);
      std::uint8_t* out = expected.data() + rowBytes * y;
      for (int x = 0; x < width; ++x, out += 3) {
        if (bits == 32) {
          // Memory order is already blue, green, red; the fourth byte is dropped.
          std::memcpy(out, in + 4 * x, 3);
          continue;
        }
        const unsigned v = in[2 * x] | in[2 * x + 1] << 8;
        // At 5-6-5 the shift leaves just the five red bits. At 5-5-5 the unused top bit remains
        // above them and has to be masked off.
        const unsigned r = green6 ? v >> 11 : (v >> 10) & 31, bl = v & 31;
        const unsigned g = green6 ? (v >> 5) & 63 : (v >> 5) & 31;
        // The same widening as in the conversion table: 31 gives 248 + 7 = 255.
        out[0] = static_cast<std::uint8_t>(bl << 3 | bl >> 2);
        out[1] = static_cast<std::uint8_t>(green6 ? g << 2 | g >> 4 : g << 3 | g >> 2);
        out[2] = static_cast<std::uint8_t>(r << 3 | r >> 2);
      }
    }
    TMemoryStream memory;
    // The image then starts at offset 6, so the writer has to append at the position and cannot
    // count on an aligned start.
    memory.WriteBuffer("prefix", 6);
    b.SaveToStream(memory);
    ASSERT_EQ(static_cast<std::size_t>(memory.Size()), 6 + 54 + expected.size());
    EXPECT_EQ(memory.Position(), memory.Size());
    EXPECT_EQ(std::memcmp(memory.Memory(), "prefix", 6), 0);
    EXPECT_EQ(std::memcmp(memory.Memory() + 6 + 54, expected.data(), expected.size()), 0);
    b.SaveToFile(path);
    TMemoryStream file;
    file.LoadFromFile(path);
    ASSERT_EQ(file.Size(), memory.Size() - 6);
    EXPECT_EQ(std::memcmp(file.Memory(), memory.Memory() + 6, file.Size()), 0);
  }
  std::filesystem::remove(path);
}

TEST(BitmapFile, SaveAndLoadByName) {
  const TempDir temp("core-bitmap");
  const std::string dir = temp.Path().string();
  TBitmap b;
  b.SetSize(2, 2, 24);
  b.ScanLine(1)[0] = 200;
  b.SaveToFile(dir + "/x.BMP");
  TBitmap back;
  back.LoadFromFile(dir + "/x.BMP");
  EXPECT_EQ(std::as_const(back).ScanLine(1)[0], 200);

  // The directory does not exist, so creating the file fails; the message must carry the full path
  // as given.
  const std::string bad = dir + "/missing/x.BMP";
  try {
    b.SaveToFile(bad);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + bad);
  }
  // The same path fails with another type when read, so callers can tell the two apart.
  EXPECT_THROW(back.LoadFromFile(bad), EFOpenError);
}

}  // namespace
