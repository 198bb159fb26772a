// The BMP input reader: headers, refusals in their order, colormap, gap,
// padding, densities and row order.

#include <gtest/gtest.h>

#include "JpgImg/bmpreader.h"
#include "JpgImg/jpegerror.h"
#include "helpers.h"
#include "tests/testnames.h"

namespace {

// Builds small BMP files in memory, runs them through the reader and checks the fields, rows or
// error text that come back. ReadBmp is the usual path: it puts the bytes into a stream, calls the
// reader's start, next_row and finish in that order inside a libjpeg compressor, and collects what
// it sees in a ReadResult. The files start from Rgb2x2, Pal8 or a plain BmpSpec, and With and Cut
// turn a valid file into a faulty one. An empty failure text means that the run went through, so
// cases that index the rows assert it first.
struct ReadResult {
  std::string failure;
  JDIMENSION width = 0, height = 0, rowBytes = 0;
  int densityUnit = -1, xDensity = -1, yDensity = -1;
  std::vector<Bytes> rows;  // RGB rows in delivery order
};

// A stream that is not a memory stream: the reader copies its rows in.
class PlainStream : public TStream {
 public:
  // Holds only a reference, so the inner stream must outlive this one; both share one position
  // because every call is forwarded.
  explicit PlainStream(TMemoryStream& inner) : inner_(inner) {}
  std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, count); }
  std::size_t Write(const void* buffer, std::size_t count) override {
    return inner_.Write(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return inner_.Seek(offset, origin);
  }
  void SetSize(std::int64_t size) override { inner_.SetSize(size); }

 private:
  TMemoryStream& inner_;
};

// Chooses whether the reader gets the TMemoryStream itself or the same bytes behind a PlainStream,
// where the memory stream's type is hidden from it.
enum class Source { Memory, Plain };

// Fills the result step by step, so after a failure it still holds what was reached: a refusal in
// start leaves width, height and rows at their initial values, while one in a later row keeps the
// rows before it.
ReadResult ReadBmp(const Bytes& bmp, Source source = Source::Memory) {
  TMemoryStream memory;
  memory.WriteBuffer(bmp.data(), bmp.size());
  // Writing left the position at the end; the reader has to begin at the first byte.
  memory.SetPosition(0);
  PlainStream plain(memory);
  // The cast gives both branches the common type TStream&; without it the conditional would have
  // two unrelated stream classes as operands.
  TStream& in = source == Source::Memory ? static_cast<TStream&>(memory) : plain;
  ReadResult r;
  r.failure = RunCompress([&](j_compress_ptr cinfo) {
    // jpeg_set_defaults derives its settings from in_color_space, so the colour space must be set
    // first. It also sets the density defaults that remain when the file gives no usable density.
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    bmp_reader_ptr reader = jinit_bmp_reader(cinfo);
    reader->stream = &in;
    reader->start(cinfo, reader);
    // These values are valid only after start has parsed the headers.
    r.width = cinfo->image_width;
    r.height = cinfo->image_height;
    r.rowBytes = reader->file_row_bytes;
    r.densityUnit = cinfo->density_unit;
    r.xDensity = cinfo->X_density;
    r.yDensity = cinfo->Y_density;
    // jpeg_start_compress would do this; the rows are taken without encoding.
    (*cinfo->mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(cinfo));
    for (JDIMENSION y = 0; y < cinfo->image_height; ++y) {
      // Each call must deliver exactly one row, found in row_buffer[0].
      EXPECT_EQ(reader->next_row(cinfo, reader), 1u);
      const JSAMPROW row = reader->row_buffer[0];
      // Copies the samples out before the next call can change the buffer. The length is 3 *
      // width, so stored padding is left out: 6 bytes of an 8-byte row for a width of 2.
      Bytes rgb(row, row + 3 * cinfo->image_width);
      // 24-bit rows come as stored: blue, green, red.
      if (cinfo->in_color_space == JCS_EXT_BGR)
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
      r.rows.push_back(std::move(rgb));
    }
    reader->finish(cinfo, reader);
  });
  return r;
}

// A valid 24-bit 2x2 image, changed by each case.
BmpSpec Rgb2x2() {
  // Each stored row is two 3-byte pixels and two zero bytes, 8 bytes in all. The first stored row
  // holds 1 to 6 and the second 7 to 12, so a swapped row, pixel or channel shows in the values.
  BmpSpec s;
  s.pixels = ByteWriter()
                 .u8(1)
                 .u8(2)
                 .u8(3)
                 .u8(4)
                 .u8(5)
                 .u8(6)
                 .u16(0)
                 .u8(7)
                 .u8(8)
                 .u8(9)
                 .u8(10)
                 .u8(11)
                 .u8(12)
                 .u16(0)
                 .bytes;
  return s;
}

// Makes an uncut 8-bit spec whose declared colour count matches its table. The caller supplies the
// pixels with their padding, for example 4 bytes per row for a width of 3.
BmpSpec Pal8(int width, int height, std::vector<std::uint32_t> colormap, Bytes pixels) {
  BmpSpec s;
  s.bitCount = 8;
  s.width = width;
  s.height = height;
  // The count must be taken before the next line moves the vector away.
  s.clrUsed = static_cast<std::int32_t>(colormap.size());
  s.colormap = std::move(colormap);
  s.pixels = std::move(pixels);
  return s;
}

// The file is held as a function, so it is built when its test runs, not when the case list is set
// up.
struct RefusalCase {
  const char* name;
  std::function<Bytes()> make;
  const char* message;
};

const char* const kEof = "Premature end of input file";
const char* const kNotBmp = "Not a BMP file - does not start with BM";
const char* const kBadHeader = "Invalid BMP file: bad header length";
const char* const kBadDepth = "Only 8- and 24-bit BMP files are supported";
const char* const kBadPlanes = "Invalid BMP file: biPlanes not equal to 1";
const char* const kCompressed = "Sorry, compressed BMPs not yet supported";
const char* const kBadColormap = "Unsupported BMP colormap format";

// Applies the change to a fresh spec, so cases can't influence each other.
Bytes With(std::function<void(BmpSpec&)> change) {
  BmpSpec s = Rgb2x2();
  change(s);
  return MakeBmp(s);
}

// Takes the bytes by value and shortens the copy. The size must not exceed the file's, since
// resize would then append zeros instead of cutting.
Bytes Cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

class BmpRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BmpRefusal, Refuses) {
  // ReadBmp runs the whole read, so a fault may surface in start or only in a later row; the test
  // accepts either place as long as the text matches.
  EXPECT_EQ(ReadBmp(GetParam().make()).failure, GetParam().message);
}

// Each case may hold several faults: the first one met is reported.
INSTANTIATE_TEST_SUITE_P(
    InOrder, BmpRefusal,
    ::testing::Values(
        RefusalCase{"Empty", [] { return Bytes(); }, kEof},
        RefusalCase{"ShortFileHeader", [] { return Cut(MakeBmp(Rgb2x2()), 10); }, kEof},
        RefusalCase{"NotBM",
                    [] {
                      return With([](BmpSpec& s) {
                        // In little-endian order 0x4142 is stored as the letters BA. The header
                        // length of 3 is bad as well, but the signature is reported first.
                        s.signature = 0x4142;
                        s.headerSize = 3;
                      });
                    },
                    kNotBmp},
        RefusalCase{"HeaderSizeMissing", [] { return Cut(MakeBmp(Rgb2x2()), 16); }, kEof},
        RefusalCase{"Header11", [] { return With([](BmpSpec& s) { s.headerSize = 11; }); },
                    kBadHeader},
        RefusalCase{"Header65",
                    [] {
                      return With([](BmpSpec& s) {
                        // The unsupported depth of 4 would be refused too; the header length has
                        // to win.
                        s.headerSize = 65;
                        s.bitCount = 4;
                      });
                    },
                    kBadHeader},
        RefusalCase{"HeaderCut", [] { return Cut(MakeBmp(Rgb2x2()), 40); }, kEof},
        RefusalCase{"Header13", [] { return With([](BmpSpec& s) { s.headerSize = 13; }); },
                    kBadHeader},
        RefusalCase{"Header41", [] { return With([](BmpSpec& s) { s.headerSize = 41; }); },
                    kBadHeader},
        RefusalCase{"Depth4BeforePlanes",
                    [] {
                      return With([](BmpSpec& s) {
                        // Both values are unacceptable, and the depth must be reported before the
                        // planes.
                        s.bitCount = 4;
                        s.planes = 2;
                      });
                    },
                    kBadDepth},
        RefusalCase{"Depth1", [] { return With([](BmpSpec& s) { s.bitCount = 1; }); }, kBadDepth},
        RefusalCase{"Depth16", [] { return With([](BmpSpec& s) { s.bitCount = 16; }); }, kBadDepth},
        RefusalCase{"Depth32", [] { return With([](BmpSpec& s) { s.bitCount = 32; }); }, kBadDepth},
        RefusalCase{"PlanesBeforeCompression",
                    [] {
                      return With([](BmpSpec& s) {
                        s.planes = 2;
                        s.compression = 1;
                      });
                    },
                    kBadPlanes},
        RefusalCase{"Rle8",
                    [] {
                      return With([](BmpSpec& s) {
                        // An 8-bit image with 300 colours would fail the colormap check as well,
                        // but compression is reported before the table size.
                        s.bitCount = 8;
                        s.compression = 1;
                        s.clrUsed = 300;
                      });
                    },
                    kCompressed},
        RefusalCase{"Os2Depth16",
                    [] {
                      return With([](BmpSpec& s) {
                        // The short 12-byte header goes through the same order of checks: depth 16
                        // is named although three planes are wrong too.
                        s.headerSize = 12;
                        s.bitCount = 16;
                        s.planes = 3;
                      });
                    },
                    kBadDepth},
        RefusalCase{"Os2Planes",
                    [] {
                      return With([](BmpSpec& s) {
                        s.headerSize = 12;
                        s.planes = 0;
                      });
                    },
                    kBadPlanes},
        RefusalCase{"ColormapTooBig",
                    [] {
                      return With([](BmpSpec& s) {
                        s.bitCount = 8;
                        // One entry more than 8-bit pixels can index. The pixel offset is also
                        // moved back by 100, yet the colormap message must come first.
                        s.clrUsed = 257;
                        s.offBitsAdjust = -100;
                      });
                    },
                    kBadColormap},
        RefusalCase{"ColormapCut",
                    [] {
                      // The table takes 16 * 4 = 64 bytes after the 54 header bytes; only 30
                      // remain, so the data ends inside the eighth entry.
                      return Cut(MakeBmp(Pal8(2, 2, std::vector<std::uint32_t>(16), Bytes(8))),
                                 54 + 30);
                    },
                    kEof},
        RefusalCase{"OffBitsIntoColormap",
                    [] {
                      BmpSpec s = Pal8(2, 2, std::vector<std::uint32_t>(16), Bytes(8));
                      // The pixel offset becomes 117, one byte before the table's end at 54 + 64 =
                      // 118, which would make table and pixels overlap.
                      s.offBitsAdjust = -1;
                      return MakeBmp(s);
                    },
                    kBadHeader},
        RefusalCase{"OffBits50", [] { return With([](BmpSpec& s) { s.offBitsAdjust = -4; }); },
                    kBadHeader},
        RefusalCase{"GapCut",
                    [] {
                      BmpSpec s = Rgb2x2();
                      // The gap would run from byte 54 to 74, but the file is cut at 64, so the
                      // data ends while the gap is being skipped.
                      s.gap = 20;
                      s.pixels.clear();
                      return Cut(MakeBmp(s), 54 + 10);
                    },
                    kEof},
        RefusalCase{"RowCut", [] { return Cut(MakeBmp(Rgb2x2()), 54 + 12); }, kEof},
        RefusalCase{"HugeDeclaredHeight",
                    [] {
                      return With([](BmpSpec& s) {
                        // Both sides lie below the limit of 65500, so the size is accepted. The
                        // rows would need 60000 * 180000 bytes, and the refusal must come from the
                        // missing data.
                        s.width = 60000;
                        s.height = 60000;
                      });
                    },
                    kEof},
        RefusalCase{"WidthZero", [] { return With([](BmpSpec& s) { s.width = 0; }); },
                    "Empty JPEG image (DNL not supported)"},
        RefusalCase{"NegativeWidth", [] { return With([](BmpSpec& s) { s.width = -2; }); },
                    "Empty JPEG image (DNL not supported)"},
        RefusalCase{"TooWide",
                    [] {
                      return With([](BmpSpec& s) {
                        s.width = 70000;
                        s.height = 1;
                      });
                    },
                    "Maximum supported image dimension is 65500 pixels"},
        RefusalCase{"TopDownTooHigh", [] { return With([](BmpSpec& s) { s.height = INT32_MIN; }); },
                    "Maximum supported image dimension is 65500 pixels"}),
    [](const auto& info) { return std::string(info.param.name); });

// BMP rows are stored bottom first when the height is positive, so delivery reverses them.
TEST(BmpReader, RowsTopFirstConvertedToRgbWithPadding) {
  const ReadResult r = ReadBmp(MakeBmp(Rgb2x2()));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.width, 2u);
  EXPECT_EQ(r.height, 2u);
  EXPECT_EQ(r.rowBytes, 8u);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0], (Bytes{9, 8, 7, 12, 11, 10}));  // stored row 1 comes first
  EXPECT_EQ(r.rows[1], (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(BmpReader, TopDownRowsAreReadInFileOrder) {
  BmpSpec s = Rgb2x2();
  // A negative height marks a top-down file; the reported height must be its magnitude.
  s.height = -2;
  const ReadResult r = ReadBmp(MakeBmp(s));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.height, 2u);
  EXPECT_EQ(r.rows[0], (Bytes{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(r.rows[1], (Bytes{9, 8, 7, 12, 11, 10}));
}

// Rows read in place from a memory stream and rows copied in from any other
// stream are the same, and both leave the stream after the last row.
TEST(BmpReader, AnyStreamGivesTheSameRows) {
  BmpSpec topDown = Rgb2x2();
  topDown.height = -2;
  // The last byte is row padding with the value 1. It must not turn up as a fourth pixel.
  BmpSpec pal = Pal8(3, 2, {0x010203, 0x040506}, {0, 1, 1, 0, 1, 0, 0, 1});
  BmpSpec shortRows = Rgb2x2();
  // Takes away the final padding byte, so both sources must agree on the outcome of a file that
  // ends early, and on the rows read until then.
  shortRows.pixels.pop_back();
  for (const Bytes& bmp : {MakeBmp(Rgb2x2()), MakeBmp(topDown), MakeBmp(pal), MakeBmp(shortRows)}) {
    const ReadResult fromMemory = ReadBmp(bmp, Source::Memory);
    const ReadResult fromPlain = ReadBmp(bmp, Source::Plain);
    EXPECT_EQ(fromMemory.failure, fromPlain.failure);
    EXPECT_EQ(fromMemory.rows, fromPlain.rows);
  }
  Bytes withTail = MakeBmp(Rgb2x2());
  // One foreign byte follows the 70-byte image, to show how far the reader goes.
  withTail.push_back(0x5A);
  TMemoryStream in;
  in.WriteBuffer(withTail.data(), withTail.size());
  in.SetPosition(0);
  const std::string failure = RunCompress([&](j_compress_ptr cinfo) {
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    bmp_reader_ptr reader = jinit_bmp_reader(cinfo);
    reader->stream = &in;
    // No row is requested here, so for a memory stream the position must already stand behind the
    // pixel data when start returns: at 70 of 71 bytes.
    reader->start(cinfo, reader);
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(in.Position(), static_cast<std::int64_t>(withTail.size()) - 1);
}

// rowBytes is the row length rounded up to a multiple of 4: three 24-bit pixels take 9 bytes and
// are stored as 12, five 8-bit pixels are stored as 8.
struct PaddingCase {
  unsigned bitCount;
  int width;
  JDIMENSION rowBytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PaddingCase.
void PrintTo(const PaddingCase& c, std::ostream* os) {
  *os << c.bitCount << " bits " << c.width << " wide";
}

class BmpPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(BmpPadding, StoredRowLength) {
  const PaddingCase c = GetParam();
  BmpSpec s;
  s.bitCount = c.bitCount;
  s.width = c.width;
  s.height = 1;
  if (c.bitCount == 8) s.colormap.assign(256, 0);
  // With a height of 1 the pixel data is exactly one stored row, padding included.
  s.pixels.assign(c.rowBytes, 0);
  const ReadResult r = ReadBmp(MakeBmp(s));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.rowBytes, c.rowBytes);
  // One byte less of pixel data is a premature end.
  s.pixels.pop_back();
  // For most widths the missing byte is mere padding; it is required all the same.
  EXPECT_EQ(ReadBmp(MakeBmp(s)).failure, kEof);
}

INSTANTIATE_TEST_SUITE_P(Widths, BmpPadding,
                         ::testing::Values(PaddingCase{24, 3, 12}, PaddingCase{24, 4, 12},
                                           PaddingCase{24, 1, 4}, PaddingCase{8, 5, 8},
                                           PaddingCase{8, 4, 4}, PaddingCase{8, 1, 4}),
                         PrintedCaseName());

TEST(BmpReader, WindowsColormapOf256EntriesWhenClrUsedIsZero) {
  std::vector<std::uint32_t> map(256);
  // Entry i has red i, green 255 - i and blue 7, so index 200 must give 200, 55, 7.
  for (int i = 0; i < 256; ++i) map[i] = static_cast<std::uint32_t>(i << 16 | (255 - i) << 8 | 7);
  BmpSpec s = Pal8(2, 1, map, Bytes{0, 200, 0, 0});
  // Overrides the 256 that Pal8 declared, while the table itself stays complete in the file.
  s.clrUsed = 0;
  const ReadResult r = ReadBmp(MakeBmp(s));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.rows[0], (Bytes{0, 255, 7, 200, 55, 7}));
}

TEST(BmpReader, Os2ColormapAlwaysHas256ThreeByteEntries) {
  std::vector<std::uint32_t> map(256, 0);
  // Only the last entry has a colour. It is found only if the reader steps through all 256 entries
  // at three bytes each.
  map[255] = 0x102030;
  BmpSpec s = Pal8(1, 1, map, Bytes{255, 0, 0, 0});
  s.headerSize = 12;
  const Bytes bmp = MakeBmp(s);
  // File header, 12-byte info header, 256 * 3 table bytes and one padded row add up to 798.
  EXPECT_EQ(bmp.size(), 14u + 12 + 768 + 4);
  const ReadResult r = ReadBmp(bmp);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.rows[0], (Bytes{0x10, 0x20, 0x30}));
}

TEST(BmpReader, IndexBeyondDeclaredColormapIsBlack) {
  // Index 1 is the last declared entry and gives green; 2 and 255 lie beyond the table and must
  // give zeros. The fourth byte is padding.
  BmpSpec s = Pal8(3, 1, {0xFFFFFF, 0x00FF00}, Bytes{1, 2, 255, 0});
  const ReadResult r = ReadBmp(MakeBmp(s));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.rows[0], (Bytes{0, 255, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BmpReader, ColourTableOfA24BitImageIsSkippedAsGap) {
  BmpSpec s = Rgb2x2();
  s.colormap = {0x111111, 0x222222, 0x333333};
  s.clrUsed = 3;
  // Table and gap put 3 * 4 + 5 = 17 bytes between the header and the pixels. If they weren't
  // skipped, the first row would show table bytes.
  s.gap = 5;
  const ReadResult r = ReadBmp(MakeBmp(s));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.rows[0], (Bytes{9, 8, 7, 12, 11, 10}));
}

TEST(BmpReader, GapAfterColormapIsSkipped) {
  BmpSpec s = Pal8(1, 1, {0x0000FF, 0xABCDEF}, Bytes{1, 0, 0, 0});
  s.gap = 9;
  // 64 is the longest header length accepted, as the refusal of 65 shows; the table must then be
  // looked for behind the longer header.
  s.headerSize = 64;
  const ReadResult r = ReadBmp(MakeBmp(s));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.rows[0], (Bytes{0xAB, 0xCD, 0xEF}));
}

// x and y are pixels per metre from the file; the rest is the expected JFIF density. Unit 2 counts
// dots per centimetre, so values are divided by 100 and truncated: 5669 gives 56, and 99 gives 0.
// Unless both inputs are positive, the defaults remain.
struct DensityCase {
  std::int32_t x, y;
  int unit, xDensity, yDensity;
};

void PrintTo(const DensityCase& c, std::ostream* os) {
  *os << "x " << c.x << " y " << c.y;
}

class BmpDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(BmpDensity, SetsJfifDensity) {
  const DensityCase c = GetParam();
  BmpSpec s = Rgb2x2();
  s.xPels = c.x;
  s.yPels = c.y;
  const ReadResult r = ReadBmp(MakeBmp(s));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.densityUnit, c.unit);
  EXPECT_EQ(r.xDensity, c.xDensity);
  EXPECT_EQ(r.yDensity, c.yDensity);
}

// Defaults of jpeg_set_defaults: unit 0, 1 by 1.
INSTANTIATE_TEST_SUITE_P(Fields, BmpDensity,
                         ::testing::Values(DensityCase{3780, 3780, 2, 37, 37},
                                           DensityCase{2834, 5669, 2, 28, 56},
                                           DensityCase{0, 3780, 0, 1, 1},
                                           DensityCase{3780, -1, 0, 1, 1},
                                           DensityCase{99, 99, 2, 0, 0}),
                         PrintedCaseName());

}  // namespace
