// The component's properties: defaults, which writes decode, FileName
// loading, the form-reading state; each save and decoding on its own BMP
// image; AutoSize after decoding.

#include <gtest/gtest.h>

#include "JpgImg/JpgImg.h"
#include "helpers.h"
#include "platform/core/pagebuffer.h"

namespace {

TEST(JpegComponent, Defaults) {
  TJPEGImage image(nullptr);
  EXPECT_EQ(image.NumOfColors(), TNumOfColors::_256);
  EXPECT_EQ(image.DCTMethod(), TDCTMethod::Integ);
  EXPECT_EQ(image.Dither(), TDither::FS);
  EXPECT_FALSE(image.FastProcessing());
  EXPECT_FALSE(image.GrayScale());
  EXPECT_FALSE(image.NoSmooth());
  EXPECT_FALSE(image.OnePass());
  EXPECT_EQ(image.ProgressStep(), 10);
  EXPECT_EQ(image.Quality(), 75);
  EXPECT_FALSE(image.Progressive());
  EXPECT_EQ(image.FileName(), "");
  EXPECT_EQ(image.JpegData().Size(), 0);
  EXPECT_FALSE(image.OnProgress);
  EXPECT_EQ(image.Picture().Graphic(), nullptr);
  EXPECT_EQ(image.Width(), 105);
  EXPECT_EQ(image.Height(), 105);
}

// A component holding a 16 x 8 JPEG, with a 1 x 1 bitmap put directly into
// its picture: a decoding shows as the picture's size.
class Decoding : public ::testing::Test {
 protected:
  void SetUp() override {
    file = ScratchDir() + "/image.jpg";
    WriteFile(file, CompressRaw(PhotoLike(16, 8)));
    image.SetFileName(file);
    EXPECT_EQ(image.Picture().Width(), 16);
    TBitmap small;
    small.SetSize(1, 1, 24);
    image.Picture().SetBitmap(small);
    image.OnInvalidate = [this] { ++repaints; };
  }
  std::string file;
  TJPEGImage image;
  int repaints = 0;
};

struct WriteCase {
  const char* name;
  std::function<void(TJPEGImage&)> write;
  bool decodes;
};

class PropertyWrite : public Decoding, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PropertyWrite, DecodesOnlyForDecodingOptions) {
  GetParam().write(image);
  EXPECT_EQ(image.Picture().Width(), GetParam().decodes ? 16 : 1);
  if (GetParam().decodes) {
    EXPECT_GE(repaints, 1);
  }
}

// Unchanged values decode too.
INSTANTIATE_TEST_SUITE_P(
    Properties, PropertyWrite,
    ::testing::Values(
        WriteCase{"NumOfColors", [](auto& i) { i.SetNumOfColors(TNumOfColors::_256); }, true},
        WriteCase{"DCTMethod", [](auto& i) { i.SetDCTMethod(TDCTMethod::Integ); }, true},
        WriteCase{"Dither", [](auto& i) { i.SetDither(TDither::FS); }, true},
        WriteCase{"FastProcessing", [](auto& i) { i.SetFastProcessing(false); }, true},
        WriteCase{"GrayScale", [](auto& i) { i.SetGrayScale(false); }, true},
        WriteCase{"NoSmooth", [](auto& i) { i.SetNoSmooth(true); }, true},
        WriteCase{"OnePass", [](auto& i) { i.SetOnePass(false); }, true},
        WriteCase{"FlagOutOfRange", [](auto& i) { i.SetFlag(4, true); }, true},
        WriteCase{"FileName", [](auto& i) { i.SetFileName(i.FileName()); }, true},
        WriteCase{"Quality", [](auto& i) { i.SetQuality(20); }, false},
        WriteCase{"Progressive", [](auto& i) { i.SetProgressive(true); }, false},
        WriteCase{"ProgressStep", [](auto& i) { i.SetProgressStep(5); }, false},
        WriteCase{"OnProgress", [](auto& i) { i.OnProgress = [](TObject*) {}; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegComponent, SetFlagStoresByIndex) {
  TJPEGImage image;
  image.SetFlag(0, true);
  image.SetFlag(1, true);
  image.SetFlag(2, true);
  image.SetFlag(3, true);
  EXPECT_TRUE(image.FastProcessing() && image.GrayScale() && image.NoSmooth() && image.OnePass());
  image.SetFlag(4, false);
  image.SetFlag(-1, false);
  EXPECT_TRUE(image.FastProcessing() && image.GrayScale() && image.NoSmooth() && image.OnePass());
}

TEST(JpegComponent, RangesAreKept) {
  TJPEGImage image;
  const std::pair<int, int> steps[] = {{0, 1}, {-7, 1}, {1, 1}, {100, 100}, {101, 100}, {33, 33}};
  for (auto [in, out] : steps) {
    image.SetProgressStep(in);
    EXPECT_EQ(image.ProgressStep(), out) << in;
  }
  const std::pair<int, int> qualities[] = {{-1, 0}, {0, 0}, {100, 100}, {250, 100}};
  for (auto [in, out] : qualities) {
    image.SetQuality(in);
    EXPECT_EQ(image.Quality(), out) << in;
  }
}

TEST_F(Decoding, EmptyFileNameEmptiesThePicture) {
  image.SetFileName("");
  EXPECT_EQ(image.JpegData().Size(), 0);
  EXPECT_EQ(image.Picture().Graphic(), nullptr);
  // With no data every option write empties a picture filled directly.
  TBitmap small;
  small.SetSize(2, 2, 24);
  image.Picture().SetBitmap(small);
  image.SetDither(TDither::None);
  EXPECT_EQ(image.Picture().Graphic(), nullptr);
}

TEST_F(Decoding, FileThatCannotBeOpenedKeepsDataAndPicture) {
  const std::int64_t held = image.JpegData().Size();
  const std::string missing = ScratchDir() + "/" + std::string(300, 'm');
  EXPECT_THROW(image.SetFileName(missing), EFOpenError);
  EXPECT_EQ(image.FileName(), missing.substr(0, 255));
  EXPECT_EQ(image.JpegData().Size(), held);
  EXPECT_EQ(image.Picture().Width(), 1);
}

TEST_F(Decoding, NothingDecodesWhileReadingAForm) {
  image.BeginLoading();
  image.SetNumOfColors(TNumOfColors::_256);
  image.SetDCTMethod(TDCTMethod::FastInteg);
  image.SetDither(TDither::None);
  image.SetFastProcessing(true);
  image.SetGrayScale(false);
  image.SetNoSmooth(false);
  image.SetOnePass(false);
  image.SetProgressStep(10);
  image.SetQuality(75);
  image.SetFileName("");  // stores and clears the data, shows nothing
  EXPECT_EQ(repaints, 0);
  image.SetFileName(file);
  EXPECT_GT(image.JpegData().Size(), 0);
  image.Loaded();
  EXPECT_EQ(image.Picture().Width(), 1);
  image.SetDither(TDither::None);
  EXPECT_EQ(image.Picture().Width(), 16);
}

// The 24-bit BMP image of the component's picture.
Bytes PictureBmp(TJPEGImage& image) {
  TMemoryStream out;
  image.Picture().Bitmap().SaveToStream(out);
  return StreamBytes(out);
}

// A progress handler that saves through the same component while it decodes
// changes nothing of the decoded picture.
TEST(JpegComponentCalls, SaveDuringDecodingGivesTheSamePicture) {
  const std::string file = ScratchDir() + "/nested.jpg";
  WriteFile(file, CompressRaw(PhotoLike(120, 200)));
  TJPEGImage plain;
  plain.SetNumOfColors(TNumOfColors::TrueColor);
  plain.SetFileName(file);

  TJPEGImage image;
  image.SetNumOfColors(TNumOfColors::TrueColor);
  image.Picture().SetBitmap(PhotoBitmap(300, 250));
  int saves = 0;
  bool saving = false;  // the save's own progress calls save nothing more
  image.OnProgress = [&](TObject*) {
    if (saving) return;
    saving = true;
    TMemoryStream out;
    image.SaveToStream(&out);
    saving = false;
    ++saves;
  };
  image.SetFileName(file);
  EXPECT_EQ(saves, 10);
  EXPECT_EQ(PictureBmp(image), PictureBmp(plain));
}

// A handler that loads another file through the component while it decodes
// changes nothing of the picture this decoding makes.
TEST(JpegComponentCalls, LoadDuringDecodingGivesTheSamePicture) {
  const std::string file = ScratchDir() + "/outer.jpg", other = ScratchDir() + "/inner.jpg";
  WriteFile(file, CompressRaw(PhotoLike(120, 200)));
  WriteFile(other, CompressRaw(PhotoLike(33, 400)));
  TJPEGImage plain;
  plain.SetFileName(file);

  TJPEGImage image;
  int loads = 0;
  image.OnProgress = [&](TObject*) {
    if (loads++ == 0) image.SetFileName(other);
  };
  image.SetFileName(file);
  EXPECT_GT(loads, 1);
  EXPECT_EQ(PictureBmp(image), PictureBmp(plain)) << "the outer decoding finished last";
}

// A handler that loads another file through the component while it saves
// changes nothing of the saved bytes.
TEST(JpegComponentCalls, DecodingDuringSaveGivesTheSameBytes) {
  const std::string file = ScratchDir() + "/other.jpg";
  WriteFile(file, CompressRaw(PhotoLike(310, 20)));
  TJPEGImage plain;
  plain.Picture().SetBitmap(PhotoBitmap(160, 120));
  TMemoryStream expected;
  plain.SaveToStream(&expected);

  TJPEGImage image;
  image.Picture().SetBitmap(PhotoBitmap(160, 120));
  int loads = 0;
  image.OnProgress = [&](TObject*) {
    if (loads++ == 0) image.SetFileName(file);
  };
  TMemoryStream out;
  image.SaveToStream(&out);
  EXPECT_EQ(image.Picture().Width(), 310) << "the handler's load took effect";
  EXPECT_EQ(StreamBytes(out), StreamBytes(expected));
}

// Once a save or a decoding ends, the component holds no BMP image of it.
TEST(JpegComponentCalls, NothingOfTheImageStaysAfterASaveOrDecoding) {
  TJPEGImage image;
  image.Picture().SetBitmap(PhotoBitmap(640, 480));
  const std::string file = ScratchDir() + "/held.jpg";
  const std::size_t before = PageBuffer::HeldBytes();
  {
    TFileStream out(file, fmCreate);
    image.SaveToStream(&out);
  }
  EXPECT_EQ(PageBuffer::HeldBytes(), before) << "after the save";

  image.SetNumOfColors(TNumOfColors::TrueColor);  // decodes nothing yet: no data
  image.SetFileName(file);
  TMemoryStream measure;
  measure.LoadFromStream(image.JpegData());
  // Now held: the picture (decoded, 640 x 480 x 3) and the compressed data.
  const std::size_t picture = 640 * 480 * 3;
  EXPECT_LE(PageBuffer::HeldBytes(),
            before + picture + 2 * static_cast<std::size_t>(measure.Size()))
      << "after the decoding";
}

// AutoSize follows a decoded picture as it follows a bitmap set directly.
TEST(JpegComponentCalls, AutoSizeTakesTheDecodedSize) {
  const std::string file = ScratchDir() + "/sized.jpg";
  WriteFile(file, CompressRaw(PhotoLike(37, 23)));
  TJPEGImage image;
  image.SetAutoSize(true);
  int repaints = 0;
  image.OnInvalidate = [&] { ++repaints; };
  image.SetFileName(file);
  EXPECT_EQ(image.Width(), 37);
  EXPECT_EQ(image.Height(), 23);
  EXPECT_GT(repaints, 0);
}

}  // namespace
