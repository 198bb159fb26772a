// Decoding into the picture: kinds of bitmap, option mapping, comments,
// warnings, refusals, progress, and djpeg as oracle.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "JpgImg/JpgImg.h"
#include "helpers.h"
#include "tests/testnames.h"

namespace {

// A component whose data is the given JPEG, options set while "reading a
// form" so that only the final FileName write decodes.
class DecodeTest : public ::testing::Test {
 protected:
  // The same file name serves every load, so SetFileName has to decode again even when the name
  // has not changed. An exception from it leaves Load, so tests that expect a refusal call
  // WriteFile and SetFileName separately, the latter inside Failure.
  void Load(const Bytes& jpeg) {
    file = ScratchDir() + "/in.jpg";
    WriteFile(file, jpeg);
    image.SetFileName(file);
  }
  // Returns the text of an EJPEGException, or an empty string when the step completes. Other
  // exception types pass through and fail the test, so a wrong type cannot be taken for a refusal.
  std::string Failure(const std::function<void()>& step) {
    try {
      step();
    } catch (const EJPEGException& e) {
      return e.what();
    }
    return "";
  }
  std::string file;
  TJPEGImage image;
};

TEST_F(DecodeTest, TrueColourGives24Bits) {
  image.SetNumOfColors(TNumOfColors::TrueColor);
  Load(CompressRaw(PhotoLike(30, 20)));
  TBitmap& bitmap = image.Picture().Bitmap();
  EXPECT_EQ(bitmap.Width(), 30);
  EXPECT_EQ(bitmap.Height(), 20);
  EXPECT_EQ(bitmap.BitCount(), 24);
}

TEST_F(DecodeTest, ReducedColoursGive8BitsWithTable) {
  Load(CompressRaw(PhotoLike(40, 40)));
  // The colour count changes after the load, so Picture() must deliver a picture decoded with the
  // new setting. The table keeps 256 entries even for 16 colours; only the indices in use tell the
  // two apart: more than 8 and at most 16, or more than 128 and at most 256.
  for (auto [colours, limit] : {std::pair{TNumOfColors::_256, 256u}, {TNumOfColors::_16, 16u}}) {
    image.SetNumOfColors(colours);
    TBitmap& bitmap = image.Picture().Bitmap();
    EXPECT_EQ(bitmap.BitCount(), 8);
    EXPECT_EQ(bitmap.Palette().size(), 256u);
    std::set<std::uint8_t> used;
    for (int y = 0; y < bitmap.Height(); ++y)
      used.insert(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width());
    EXPECT_LE(used.size(), limit);
    EXPECT_GT(used.size(), limit / 2);
  }
}

TEST_F(DecodeTest, GrayScaleOfColourImageGivesGrayTable) {
  Load(CompressRaw(PhotoLike(16, 16)));
  // Grey output wins over the colour setting: even with TrueColor the bitmap has 8 bits and a
  // table.
  for (TNumOfColors colours : {TNumOfColors::TrueColor, TNumOfColors::_256}) {
    image.SetNumOfColors(colours);
    image.SetGrayScale(true);
    TBitmap& bitmap = image.Picture().Bitmap();
    ASSERT_EQ(bitmap.BitCount(), 8);
    for (int i = 0; i < 256; ++i) {
      // Entry i must be grey level i, so that a pixel's index is also its brightness.
      const TRGBQuad q = bitmap.Palette()[i];
      ASSERT_TRUE(q.rgbRed == i && q.rgbGreen == i && q.rgbBlue == i) << i;
    }
    // Switched off again so that the second round also goes from colour to grey.
    image.SetGrayScale(false);
  }
}

// One mapping from component options to decompressor fields. The colours field is compared only
// when quantize is TRUE, so the 0 of the true-colour case is never checked.
struct OptionsCase {
  const char* name;
  std::function<void(TJPEGImage&)> set;
  boolean quantize;
  int colours;
  J_DCT_METHOD dct;
  J_DITHER_MODE dither;
  boolean twoPass, fancy;
  J_COLOR_SPACE space;
};

class DecodeOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(DecodeOptions, SetLibraryParameters) {
  const OptionsCase c = GetParam();
  TJPEGImage image;
  c.set(image);
  const Bytes jpeg = CompressRaw(PhotoLike(8, 8));
  // The options are applied after jpeg_read_header because that call resets the output parameters
  // to the library's defaults and would undo them. The image needs no data of its own here, and
  // the comparison with an empty string turns a library error into a test failure.
  EXPECT_EQ(RunDecompress([&](j_decompress_ptr cinfo) {
              jpeg_mem_src(cinfo, jpeg.data(), jpeg.size());
              jpeg_read_header(cinfo, TRUE);
              image.ApplyDecodeOptions(cinfo);
              EXPECT_EQ(cinfo->quantize_colors, c.quantize);
              if (c.quantize) {
                EXPECT_EQ(cinfo->desired_number_of_colors, c.colours);
              }
              EXPECT_EQ(cinfo->dct_method, c.dct);
              EXPECT_EQ(cinfo->dither_mode, c.dither);
              EXPECT_EQ(cinfo->two_pass_quantize, c.twoPass);
              EXPECT_EQ(cinfo->do_fancy_upsampling, c.fancy);
              EXPECT_EQ(cinfo->out_color_space, c.space);
            }),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, DecodeOptions,
    ::testing::Values(OptionsCase{"Defaults", [](auto&) {}, TRUE, 256, JDCT_ISLOW, JDITHER_FS, TRUE,
                                  TRUE, JCS_RGB},
                      OptionsCase{"TrueColorFloatOrdered",
                                  [](auto& i) {
                                    i.SetNumOfColors(TNumOfColors::TrueColor);
                                    i.SetDCTMethod(TDCTMethod::FloatingPoint);
                                    i.SetDither(TDither::Ordered);
                                  },
                                  FALSE, 0, JDCT_FLOAT, JDITHER_ORDERED, TRUE, TRUE, JCS_RGB},
                      OptionsCase{"SixteenFastIntNone",
                                  [](auto& i) {
                                    i.SetNumOfColors(TNumOfColors::_16);
                                    i.SetDCTMethod(TDCTMethod::FastInteg);
                                    i.SetDither(TDither::None);
                                  },
                                  TRUE, 16, JDCT_IFAST, JDITHER_NONE, TRUE, TRUE, JCS_RGB},
                      OptionsCase{"FastProcessingOverridesDctAndDither",
                                  [](auto& i) {
                                    // Both settings are contradicted by fast processing: no
                                    // dithering becomes ordered dithering and the floating-point
                                    // DCT becomes the fast integer one. It also turns off two-pass
                                    // quantizing and fancy upsampling, but leaves the 256 colours
                                    // alone. The next case shows that None holds without it.
                                    i.SetDither(TDither::None);
                                    i.SetDCTMethod(TDCTMethod::FloatingPoint);
                                    i.SetFastProcessing(true);
                                  },
                                  TRUE, 256, JDCT_IFAST, JDITHER_ORDERED, FALSE, FALSE, JCS_RGB},
                      OptionsCase{"NoneWithoutFastProcessing",
                                  [](auto& i) { i.SetDither(TDither::None); }, TRUE, 256,
                                  JDCT_ISLOW, JDITHER_NONE, TRUE, TRUE, JCS_RGB},
                      OptionsCase{"GrayNoSmoothOnePass",
                                  [](auto& i) {
                                    // Each switch moves one field: grey the output colour space,
                                    // no smoothing the fancy upsampling, one pass the two-pass
                                    // quantizing. Quantizing to 256 stays on for grey output.
                                    i.SetGrayScale(true);
                                    i.SetNoSmooth(true);
                                    i.SetOnePass(true);
                                  },
                                  TRUE, 256, JDCT_ISLOW, JDITHER_FS, FALSE, FALSE, JCS_GRAYSCALE}),
    [](const auto& info) { return std::string(info.param.name); });

// Inserts a COM segment with the given length field right after SOI.
Bytes WithComment(const Bytes& jpeg, unsigned length) {
  // The first two bytes are the SOI marker, which has to stay in front of the inserted segment.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  ByteWriter w;
  // The length is big-endian and counts its own two bytes: 40000 is written as 0x9C 0x40 and
  // followed by 39998 bytes, while 2 is followed by none.
  w.u8(0xFF).u8(0xFE).u8(length >> 8).u8(length & 0xFF);
  w.fill(length >= 2 ? length - 2 : 0, 0xFF);  // marker-like bytes must be skipped too
  out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST_F(DecodeTest, CommentSegmentsAreSkippedWhole) {
  image.SetNumOfColors(TNumOfColors::TrueColor);
  const Bytes jpeg = CompressRaw(PhotoLike(24, 16));
  Load(jpeg);
  // The reference is saved before the next Load replaces the picture. Whole BMP streams are
  // compared, so headers count as well as pixels.
  TMemoryStream plain;
  image.Picture().Bitmap().SaveToStream(plain);
  // 40000 has the top bit of the 16-bit length set, so it would turn negative if read as signed; 2
  // is the smallest valid length, an empty comment.
  for (unsigned length : {40000u, 2u}) {
    Load(WithComment(jpeg, length));
    TMemoryStream commented;
    image.Picture().Bitmap().SaveToStream(commented);
    EXPECT_EQ(StreamBytes(commented), StreamBytes(plain)) << length;
  }
}

TEST_F(DecodeTest, CutOffDataRaisesWarningsAndKeepsPreviousPicture) {
  const Bytes jpeg = CompressRaw(PhotoLike(64, 64));
  Load(jpeg);
  ASSERT_EQ(image.Picture().Width(), 64);
  const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  WriteFile(file, cut);
  EXPECT_EQ(Failure([&] { image.SetFileName(file); }), "There are warnings");
  // After the warning the component holds the new, cut data next to the old picture: JpegData and
  // Picture no longer belong together.
  EXPECT_EQ(image.JpegData().Size(), static_cast<std::int64_t>(cut.size()));
  EXPECT_EQ(image.Picture().Width(), 64);
  // An empty name is what removes the picture; a failed decode does not.
  image.SetFileName("");
  EXPECT_EQ(image.Picture().Graphic(), nullptr);
}

struct RefusalCase {
  const char* name;
  // A function rather than ready bytes, so that the large many-scan files are built only when
  // their case runs and not when the cases are registered.
  std::function<Bytes()> data;
  const char* message;
};

// DecodeTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class DecodeRefusal : public DecodeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DecodeRefusal, KeepsPreviousPicture) {
  // The width of 5 serves as the mark of the old picture, since none of the refused data declares
  // that width.
  Load(CompressRaw(PhotoLike(5, 3)));
  WriteFile(file, GetParam().data());
  EXPECT_EQ(Failure([&] { image.SetFileName(file); }), GetParam().message);
  EXPECT_EQ(image.Picture().Width(), 5);
}

// A small JPEG whose frame header declares another size.
Bytes Declaring(int width, int height) {
  Bytes jpeg = CompressRaw(PhotoLike(16, 16));
  // Looks for the baseline frame header, FF C0. After the marker come two length bytes and one
  // precision byte, so height is at i + 5 and width at i + 7, both big-endian: 60000 becomes 0xEA
  // 0x60. The bound i + 8 keeps the last write inside the data. The coded data still describes 16
  // x 16 pixels.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  return jpeg;
}

// The letters are 0x42 and 0x4D, the two bytes quoted in the expected message.
Bytes BitmapStart() {
  return Bytes{'B', 'M', 0, 0};
}
// SOI followed directly by EOI: a well-formed start and end with no frame between them.
Bytes TablesOnly() {
  return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
}

INSTANTIATE_TEST_SUITE_P(
    Data, DecodeRefusal,
    ::testing::Values(RefusalCase{"NotJpeg", BitmapStart, "Not a JPEG file: starts with 0x42 0x4d"},
                      RefusalCase{"TablesOnly", TablesOnly, "JPEG datastream contains no image"},
                      RefusalCase{"Cmyk", [] { return CompressRaw(PhotoLike(8, 8, 4)); },
                                  "BMP output must be grayscale or RGB"},
                      // Beyond the decoding's memory limit: out of memory.
                      RefusalCase{"HugeDeclaredImage", [] { return Declaring(60000, 60000); },
                                  "Insufficient memory (case 4)"},
                      RefusalCase{"LargeDeclaredImage", [] { return Declaring(16000, 12000); },
                                  "Insufficient memory (case 4)"},
                      RefusalCase{"ThousandsOfScans", [] { return ManyScanJpeg(2048, 2048, 5000); },
                                  "JPEG file has too many scans"},
                      // Within the scan count, but each scan a pass over a
                      // large image: refused for the work, early.
                      RefusalCase{"ScansOfNothingOverALargeImage",
                                  [] { return ManyScanJpeg(12000, 12000, 500); },
                                  "JPEG file has too many scans"}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected calls are the multiples of step from step up to 100, whatever the number of rows:
// step 10 gives 10 calls, step 7 gives 14 (7 to 98). With 480 rows several rows share one
// percentage, which must still be reported once.
struct ProgressCase {
  int rows, step, calls;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter instead of
// its raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.rows << " rows step " << c.step;
}

class DecodeProgress : public DecodeTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(DecodeProgress, ReportsEachMultipleOfTheStepOnce) {
  const ProgressCase c = GetParam();
  // Step and handler must be in place before Load, because the decoding takes place inside it.
  image.SetProgressStep(c.step);
  int calls = 0;
  image.OnProgress = [&](TObject* sender) {
    EXPECT_EQ(sender, &image);
    ++calls;
  };
  Load(CompressRaw(PhotoLike(8, c.rows)));
  EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeProgress,
                         ::testing::Values(ProgressCase{480, 10, 10}, ProgressCase{768, 10, 10},
                                           ProgressCase{480, 7, 14}, ProgressCase{768, 7, 14}),
                         PrintedCaseName());

TEST_F(DecodeTest, ScanLimitLetsRealProgressiveFilesThrough) {
  // 500 scans still decode; OnProgress keeps reporting beside the limit.
  int calls = 0;
  image.OnProgress = [&](TObject*) { ++calls; };
  Load(ManyScanJpeg(16, 480, 500));
  EXPECT_EQ(image.Picture().Width(), 16);
  // All coefficients of this image are zero, and JPEG's level shift turns zero into 128, so the
  // pixel picked does not matter.
  EXPECT_EQ(image.Picture().Bitmap().ScanLine(7)[3], 128);
  EXPECT_EQ(calls, 10);
  // The same handler counts both loads, so the count starts again.
  calls = 0;
  Load(CompressRaw(PhotoLike(8, 480), {.progressive = true}));
  EXPECT_EQ(image.Picture().Height(), 480);
  EXPECT_EQ(calls, 10);

  // One scan more than the accepted 500 above is enough for a refusal, even on an image this
  // small.
  WriteFile(file, ManyScanJpeg(16, 480, 501));
  EXPECT_EQ(Failure([&] { image.SetFileName(file); }), "JPEG file has too many scans");
  EXPECT_EQ(image.Picture().Height(), 480);

  // The work of 500 scans over a 2048 x 2048 image is allowed.
  image.OnProgress = nullptr;
  // That is 256 x 256 = 65536 blocks a scan and about 33 million block visits in all. The refused
  // 12000 x 12000 case has 2250000 blocks a scan, over a thousand million visits for the same 500
  // scans.
  Load(ManyScanJpeg(2048, 2048, 500));
  EXPECT_EQ(image.Picture().Height(), 2048);
}

TEST_F(DecodeTest, ProgressHandlerExceptionKeepsPreviousPicture) {
  Load(CompressRaw(PhotoLike(5, 3)));
  // Set only after the first load, which must succeed to leave a picture behind. The handler's
  // exception has to reach the caller with its own type, so the test names that type instead of
  // using Failure.
  image.OnProgress = [](TObject*) { throw EInvalidOperation("stop"); };
  WriteFile(file, CompressRaw(PhotoLike(9, 30)));
  EXPECT_THROW(image.SetFileName(file), EInvalidOperation);
  EXPECT_EQ(image.Picture().Width(), 5);
}

#ifdef DJPEG_PATH
// Pairs component settings with the djpeg arguments that must give the same picture. djpeg
// quantizes only when told to, so the component's default needs -colors 256 while true colour
// needs no argument.
struct OracleCase {
  const char* name;
  std::function<void(TJPEGImage&)> set;
  const char* djpegArgs;
};

class DjpegOracle : public DecodeTest, public ::testing::WithParamInterface<OracleCase> {};

TEST_P(DjpegOracle, SamePixelsAsTheLibrarysDecompressor) {
  const OracleCase c = GetParam();
  GetParam().set(image);
  // Neither 37 nor 29 is a multiple of 8, so the blocks at the right and bottom edges are only
  // partly visible.
  Load(CompressRaw(PhotoLike(37, 29), {.quality = 85}));
  const std::string out = ScratchDir() + "/djpeg.bmp";
  const std::string command =
      std::string(DJPEG_PATH) + " " + c.djpegArgs + " -bmp -outfile " + out + " " + file;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  TBitmap expected;
  expected.LoadFromFile(out);
  const TBitmap& actual = image.Picture().Bitmap();
  ASSERT_EQ(actual.BitCount(), expected.BitCount());
  ASSERT_EQ(actual.Width(), expected.Width());
  ASSERT_EQ(actual.Height(), expected.Height());
  // Equal indices mean equal colours only if the tables agree too.
  if (actual.BitCount() == 8) {
    EXPECT_EQ(actual.Palette(), expected.Palette());
  }
  for (int y = 0; y < actual.Height(); ++y)
    ASSERT_EQ(Bytes(actual.ScanLine(y), actual.ScanLine(y) + actual.RowBytes()),
              Bytes(expected.ScanLine(y), expected.ScanLine(y) + expected.RowBytes()))
        << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DjpegOracle,
    ::testing::Values(
        OracleCase{"TrueColour", [](auto& i) { i.SetNumOfColors(TNumOfColors::TrueColor); }, ""},
        OracleCase{"Defaults", [](auto&) {}, "-colors 256"},
        OracleCase{"Fast",
                   [](auto& i) {
                     // Without quantizing, the dithering and pass settings of fast processing have
                     // no effect, so the fast DCT and plain upsampling are all djpeg has to be
                     // told.
                     i.SetNumOfColors(TNumOfColors::TrueColor);
                     i.SetFastProcessing(true);
                   },
                   "-dct fast -nosmooth"},
        OracleCase{"Gray", [](auto& i) { i.SetGrayScale(true); }, "-grayscale -colors 256"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
