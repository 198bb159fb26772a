// Saving: refusals, the quality limit, grayscale, progress, output blocks,
// byte identity with the library's own compressor.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "JpgImg/JpgImg.h"
#include "helpers.h"
#include "tests/testnames.h"

namespace {

// Saves pictures through TJPEGImage and judges the outcome from outside: by the text of the
// exception, by the header read back with the library, or by the raw bytes. SaveFailure turns an
// EJPEGException into its text and gives "" for success, so both outcomes compare as strings,
// while exceptions of other types pass through it. Save gathers the output in memory and
// ReadHeader parses such bytes. Options that affect decoding have to be set before the picture,
// because they empty it. The last group compares whole files with those of the cjpeg program.
std::string SaveFailure(TJPEGImage& image, TStream& out) {
  try {
    image.SaveToStream(&out);
  } catch (const EJPEGException& e) {
    return e.what();
  }
  return "";
}

Bytes Save(TJPEGImage& image) {
  TMemoryStream out;
  image.SaveToStream(&out);
  return StreamBytes(out);
}

struct HeaderInfo {
  int width = 0, height = 0, components = 0;
  bool progressive = false;
};

// The fields are copied inside the callback, while cinfo is valid. A header that cannot be read
// fails the EXPECT but does not end the test: the caller then gets zeros for what was not reached.
HeaderInfo ReadHeader(const Bytes& jpeg) {
  HeaderInfo h;
  const std::string failure = RunDecompress([&](j_decompress_ptr cinfo) {
    jpeg_mem_src(cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(cinfo, TRUE);
    h.width = static_cast<int>(cinfo->image_width);
    h.height = static_cast<int>(cinfo->image_height);
    h.components = cinfo->num_components;
    h.progressive = cinfo->progressive_mode;
  });
  EXPECT_EQ(failure, "");
  return h;
}

// An image without a picture normally raises on saving (depth 0 below), so a quiet return here
// also shows that the null stream is noticed before the picture is looked at.
TEST(JpegSave, NullStreamDoesNothing) {
  TJPEGImage image;
  image.SaveToStream(nullptr);
  EXPECT_EQ(image.Picture().Graphic(), nullptr);
}

// A bitCount of 0 stands for an image that was given no picture at all.
struct DepthCase {
  int bitCount;
  const char* failure;  // "" for a save
};

void PrintTo(const DepthCase& c, std::ostream* os) {
  *os << c.bitCount << " bits";
}

class SaveDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(SaveDepth, SavesOrRefusesLeavingNoFile) {
  const DepthCase c = GetParam();
  TJPEGImage image;
  // For depths other than 8 and 24 this 24-bit picture is only a forerunner: the next block
  // replaces it with a bitmap of the real depth.
  if (c.bitCount > 0) image.Picture().SetBitmap(PhotoBitmap(20, 10, c.bitCount == 8 ? 8 : 24));
  if (c.bitCount > 0 && c.bitCount != 8 && c.bitCount != 24) {
    TBitmap bitmap;
    bitmap.SetSize(20, 10, c.bitCount);
    image.Picture().SetBitmap(bitmap);
  }
  const std::string file = ScratchDir() + "/out.jpg";
  // Tests the first character: an empty text means that the save has to succeed.
  if (*c.failure) {
    try {
      image.SaveToFile(file);
      // FAIL leaves the test function, so the checks of the directory below run only after a
      // refusal.
      FAIL();
    } catch (const EJPEGException& e) {
      EXPECT_STREQ(e.what(), c.failure);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    // A refused save may leave neither the target nor a file whose name starts with a dot.
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDir()))
      EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
  } else {
    image.SaveToFile(file);
    const HeaderInfo h = ReadHeader(ReadFile(file));
    EXPECT_EQ(h.width, 20);
    EXPECT_EQ(h.height, 10);
    // Three components are expected of the 8-bit palette bitmap too; one component comes only with
    // SetGrayScale.
    EXPECT_EQ(h.components, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, SaveDepth,
    ::testing::Values(DepthCase{0, "Premature end of input file"},
                      DepthCase{1, "Only 8- and 24-bit BMP files are supported"},
                      DepthCase{4, "Only 8- and 24-bit BMP files are supported"}, DepthCase{8, ""},
                      DepthCase{16, ""}, DepthCase{24, ""}, DepthCase{32, ""}),
    PrintedCaseName());

struct QualityCase {
  int quality;
  bool progressive, fast;
  bool refused;
};

void PrintTo(const QualityCase& c, std::ostream* os) {
  *os << "quality " << c.quality << (c.progressive ? " progressive" : "")
      << (c.fast ? " fast" : "");
}

class SaveQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(SaveQuality, CoarseTablesAreRefusedForBaseline) {
  const QualityCase c = GetParam();
  TJPEGImage image;
  image.SetQuality(c.quality);
  image.SetProgressive(c.progressive);
  image.SetFastProcessing(c.fast);  // a decoding option: empties the picture
  image.Picture().SetBitmap(PhotoBitmap(16, 16));
  TMemoryStream out;
  EXPECT_EQ(SaveFailure(image, out),
            c.refused ? "Caution: quantization tables are too coarse for baseline JPEG" : "");
}

// The edge between 23 and 24 fits the library's scaling of its standard tables. Below 50 the
// factor is 5000 / quality in percent: 217 at 23 and 208 at 24. The largest entry, 121, becomes
// 263 or 252, and a baseline table holds at most 255. Progressive files may have wider entries, so
// even quality 0 passes there.
INSTANTIATE_TEST_SUITE_P(
    Limits, SaveQuality,
    ::testing::Values(QualityCase{23, false, false, true}, QualityCase{23, false, true, true},
                      QualityCase{0, false, true, true}, QualityCase{24, false, false, false},
                      QualityCase{24, false, true, false}, QualityCase{23, true, false, false},
                      QualityCase{0, true, true, false}),
    PrintedCaseName());

TEST(JpegSave, GrayScaleGivesOneComponent) {
  TJPEGImage image;
  image.SetGrayScale(true);
  image.Picture().SetBitmap(PhotoBitmap(16, 8));
  EXPECT_EQ(ReadHeader(Save(image)).components, 1);
  // Only the flag changes between the two saves. The picture has to survive that, and the second
  // save has to encode anew instead of repeating the earlier bytes.
  image.SetProgressive(true);
  const HeaderInfo h = ReadHeader(Save(image));
  EXPECT_EQ(h.components, 1);
  EXPECT_TRUE(h.progressive);
}

TEST(JpegSave, SameBitmapTwiceGivesIdenticalBytes) {
  TJPEGImage image;
  image.Picture().SetBitmap(PhotoBitmap(40, 30));
  image.SetProgressive(true);
  const Bytes first = Save(image);
  EXPECT_EQ(Save(image), first);
  // Saving keeps no encoded copy in the component, so the second result above was compressed from
  // the bitmap again.
  EXPECT_EQ(image.JpegData().Size(), 0);
}

// Pictures of other sizes in turn, saved and decoded through one component,
// come out as from a fresh component.
TEST(JpegSave, PicturesOfOtherSizesInTurnAsFromAFreshComponent) {
  // Builds a component for each call, so nothing from an earlier picture can influence the
  // expected bytes.
  const auto fresh = [](const TBitmap& bitmap) {
    TJPEGImage image;
    image.Picture().SetBitmap(bitmap);
    return Save(image);
  };
  const auto bmpOf = [](TJPEGImage& image) {
    TMemoryStream out;
    image.Picture().Bitmap().SaveToStream(out);
    return StreamBytes(out);
  };
  TJPEGImage image;
  Bytes last;
  // The sizes shrink, then grow in width while staying low, then shrink again, so that rows or
  // buffers kept from the picture before would show in the bytes.
  for (const auto& [w, h] : {std::pair{40, 30}, {8, 6}, {41, 3}, {8, 6}}) {
    image.Picture().SetBitmap(PhotoBitmap(w, h));
    last = Save(image);
    EXPECT_EQ(last, fresh(PhotoBitmap(w, h))) << w << "x" << h;
  }
  // Decoding the last save, then the big picture's, through the same object.
  const std::string file = ScratchDir() + "/turns.jpg";
  // This component has never saved anything. It decodes the same files in the same order as image,
  // so a difference points to state that the saves left in image.
  TJPEGImage reference;
  for (const Bytes& jpeg : {last, fresh(PhotoBitmap(40, 30))}) {
    WriteFile(file, jpeg);
    image.SetFileName(file);
    reference.SetFileName(file);
    EXPECT_EQ(bmpOf(image), bmpOf(reference));
  }
}

struct ProgressCase {
  int rows, step, calls;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.rows << " rows step " << c.step;
}

class SaveProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(SaveProgress, ReportsEachMultipleOfTheStepOnce) {
  const ProgressCase c = GetParam();
  TJPEGImage image;
  image.Picture().SetBitmap(PhotoBitmap(4, c.rows));
  image.SetProgressStep(c.step);
  int calls = 0;
  image.OnProgress = [&](TObject* sender) {
    EXPECT_EQ(sender, &image);
    ++calls;
  };
  Save(image);
  EXPECT_EQ(calls, c.calls);
}

// The step counts in percent of the rows. With 200 rows, step 7 meets 7, 14 up to 98, which is 14
// calls. Three rows pass only about 33, 67 and 100 percent: step 10 meets 100 alone, step 7 meets
// none. With 1000 rows each percentage lasts for ten rows but is reported once, and 0 percent is
// not reported.
INSTANTIATE_TEST_SUITE_P(Rows, SaveProgress,
                         ::testing::Values(ProgressCase{200, 10, 10}, ProgressCase{200, 7, 14},
                                           ProgressCase{3, 10, 1}, ProgressCase{3, 7, 0},
                                           ProgressCase{1000, 10, 10}, ProgressCase{1, 100, 1}),
                         PrintedCaseName());

TEST(JpegSave, ProgressHandlerExceptionPassesThrough) {
  TJPEGImage image;
  image.Picture().SetBitmap(PhotoBitmap(4, 50));
  // The exception starts in a callback below the library's C code and still has to reach the
  // caller with its own type.
  image.OnProgress = [](TObject*) { throw EInvalidOperation("stop"); };
  TMemoryStream out;
  EXPECT_THROW(image.SaveToStream(&out), EInvalidOperation);
}

TEST(JpegSave, OutputGoesInBlocksOf4096) {
  TJPEGImage image;
  image.Picture().SetBitmap(PhotoBitmap(200, 150));
  RecordingStream out;
  out.WriteBuffer("xyz", 3);  // written from the current position on
  // Forgets the write of the prefix, so that the list holds the save's writes alone; the three
  // bytes stay in the stream.
  out.writes.clear();
  image.SaveToStream(&out);
  ASSERT_GE(out.writes.size(), 2u);
  for (std::size_t i = 0; i + 1 < out.writes.size(); ++i) EXPECT_EQ(out.writes[i], 4096u);
  EXPECT_GT(out.writes.back(), 0u);
  // True for this picture's size. Output of an exact multiple of 4096 bytes would end with a full
  // block.
  EXPECT_LT(out.writes.back(), 4096u);
  EXPECT_EQ(out.Size(),
            3 + static_cast<std::int64_t>(4096 * (out.writes.size() - 1) + out.writes.back()));
  EXPECT_EQ(out.Position(), out.Size());
  // The JPEG start marker FF D8 follows directly after the three bytes of the prefix.
  EXPECT_EQ(out.Memory()[3], 0xFF);
  EXPECT_EQ(out.Memory()[4], 0xD8);
}

TEST(JpegSave, FailingOutputStream) {
  TJPEGImage image;
  image.Picture().SetBitmap(PhotoBitmap(200, 150));
  RecordingStream shortOut;
  // Writes are counted from 0, so the very first block comes up short.
  shortOut.shortWriteAt = 0;
  EXPECT_EQ(SaveFailure(image, shortOut), "Output file write error --- out of disk space?");
  RecordingStream throwing;
  throwing.throwOnWrite = true;
  EXPECT_THROW(image.SaveToStream(&throwing), TestStreamFailure);
}

TEST(JpegSave, FileThatCannotBeCreated) {
  TJPEGImage image;
  image.Picture().SetBitmap(PhotoBitmap(4, 4));
  EXPECT_THROW(image.SaveToFile(ScratchDir() + "/no/such/dir/x.jpg"), EFCreateError);
}

#ifdef CJPEG_PATH
// The name becomes part of the test's name, so it has to be unique and of letters and digits. The
// calls in set and the cjpegArgs must describe the same settings.
struct OracleCase {
  const char* name;
  int bitCount;
  std::function<void(TJPEGImage&)> set;
  const char* cjpegArgs;
};

class CjpegIdentity : public ::testing::TestWithParam<OracleCase> {};

TEST_P(CjpegIdentity, SameBytesAsTheLibrarysCompressor) {
  const OracleCase c = GetParam();
  const std::string dir = ScratchDir();
  TJPEGImage image;
  // Neither 97 nor 61 is a multiple of 8, so the comparison also covers how the partly filled
  // blocks at the right and bottom edges are padded.
  const TBitmap bitmap = PhotoBitmap(97, 61, c.bitCount);
  bitmap.SaveToFile(dir + "/in.bmp");
  // Comes before the picture is set, since SetFastProcessing would empty it.
  c.set(image);
  image.Picture().SetBitmap(bitmap);
  const std::string command = std::string(CJPEG_PATH) + " " + c.cjpegArgs + " -outfile " + dir +
                              "/cjpeg.jpg " + dir + "/in.bmp";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(Save(image), ReadFile(dir + "/cjpeg.jpg")) << command;
}

// Fast processing answers to a command without -optimize; the cases that leave it off need
// -optimize to match.
INSTANTIATE_TEST_SUITE_P(
    Settings, CjpegIdentity,
    ::testing::Values(OracleCase{"MainWindow", 24,
                                 [](auto& i) {
                                   i.SetDCTMethod(TDCTMethod::FastInteg);
                                   i.SetFastProcessing(true);
                                 },
                                 "-quality 75 -dct fast"},
                      OracleCase{"Defaults", 24, [](auto&) {}, "-quality 75 -optimize"},
                      OracleCase{"Palette", 8, [](auto& i) { i.SetFastProcessing(true); },
                                 "-quality 75"},
                      OracleCase{"GrayProgressive", 24,
                                 [](auto& i) {
                                   i.SetGrayScale(true);
                                   i.SetProgressive(true);
                                 },
                                 "-quality 75 -optimize -grayscale -progressive"},
                      OracleCase{"FloatQuality90", 24,
                                 [](auto& i) {
                                   i.SetDCTMethod(TDCTMethod::FloatingPoint);
                                   i.SetQuality(90);
                                 },
                                 "-quality 90 -optimize -dct float"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
