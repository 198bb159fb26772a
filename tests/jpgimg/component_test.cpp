// The component's properties: defaults, which writes decode, FileName
// loading, the form-reading state.

#include <gtest/gtest.h>

#include "JpgImg/JpgImg.h"
#include "helpers.h"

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

}  // namespace
