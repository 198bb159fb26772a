/*
 * Counts the notifications that a picture and an image control send while their graphic, size and
 * flags change. Counters bound to OnChange or OnInvalidate turn each callback into a number, so a
 * missing or repeated one fails the test. The image tests go through the picture held by the
 * image: setting a bitmap there must repaint the control and, with AutoSize on, resize it.
 */
#include <gtest/gtest.h>

#include "platform/core/graphics.h"
#include "platform/core/image.h"

namespace {

// A graphic of another kind than a bitmap.
class TOtherGraphic : public TGraphic {
 public:
  bool Empty() const override { return false; }
  // A width no bitmap here has, so 9 read through the picture proves that this graphic is the one
  // held.
  int Width() const override { return 9; }
  int Height() const override { return 4; }
  std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TOtherGraphic>(); }
};

TBitmap Sized(int w, int h) {
  TBitmap b;
  b.SetSize(w, h, 24);
  return b;
}

TEST(Picture, BitmapReplacesAbsentOrOtherGraphic) {
  TPicture p;
  int changes = 0;
  p.OnChange = [&] { ++changes; };
  EXPECT_TRUE(p.Empty());
  TBitmap& first = p.Bitmap();
  EXPECT_TRUE(first.Empty());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(&p.Bitmap(), &first) << "an existing bitmap is handed out as it is";
  EXPECT_EQ(changes, 1);

  const TOtherGraphic other;
  p.SetGraphic(&other);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(p.Width(), 9);
  TBitmap& replaced = p.Bitmap();
  EXPECT_TRUE(replaced.Empty());
  EXPECT_EQ(p.Width(), 0);
  EXPECT_EQ(changes, 3);
}

TEST(Picture, SetBitmapTakesASharedCopyAndClearEmpties) {
  TPicture p;
  int changes = 0;
  p.OnChange = [&] { ++changes; };
  TBitmap b = Sized(4, 3);
  p.SetBitmap(b);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(p.Width(), 4);
  EXPECT_EQ(p.Height(), 3);
  // Equal buffers show that no pixels were copied yet; the write through b.ScanLine below has to
  // separate the two.
  EXPECT_EQ(p.Bitmap().PixelBuffer(), b.PixelBuffer());
  b.ScanLine(0)[0] = 1;
  EXPECT_EQ(std::as_const(p.Bitmap()).ScanLine(0)[0], 0) << "the picture's copy is its own";
  p.Clear();
  EXPECT_TRUE(p.Empty());
  EXPECT_EQ(p.Graphic(), nullptr);
  EXPECT_EQ(changes, 2);
}

TEST(Image, AutoSizeTakesThePictureSize) {
  TImage image;
  EXPECT_EQ(image.Width(), 105);
  EXPECT_EQ(image.Height(), 105);
  int repaints = 0;
  image.OnInvalidate = [&] { ++repaints; };

  image.Picture().SetBitmap(Sized(40, 30));
  EXPECT_EQ(image.Width(), 105) << "no AutoSize, no resize";
  EXPECT_GE(repaints, 1) << "a picture change repaints";

  image.SetAutoSize(true);
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Height(), 30);

  image.Picture().SetBitmap(Sized(7, 9));
  EXPECT_EQ(image.Width(), 7);
  EXPECT_EQ(image.Height(), 9);

  image.Picture().Clear();
  // The last size, 7 by 9, stays: an empty picture must not shrink the control to nothing.
  EXPECT_EQ(image.Width(), 7) << "an empty picture keeps the size";
}

TEST(Image, SettersRepaintOnChange) {
  TImage image;
  int repaints = 0;
  image.OnInvalidate = [&] { ++repaints; };
  image.SetCenter(true);
  image.SetStretch(true);
  image.SetVisible(false);
  image.SetBounds(1, 2, 3, 4);
  // Each of the four setters changes a value and so repaints exactly once.
  EXPECT_EQ(repaints, 4);
  image.SetCenter(true);
  image.SetBounds(1, 2, 3, 4);
  EXPECT_EQ(repaints, 4) << "unchanged values do not repaint";
  EXPECT_TRUE(image.Center());
  EXPECT_TRUE(image.Stretch());
  EXPECT_FALSE(image.Visible());
  EXPECT_EQ(image.Left(), 1);
  EXPECT_EQ(image.Top(), 2);
  image.Invalidate();
  EXPECT_EQ(repaints, 5);
}

TEST(Image, AutoSizeWaitsForTheEndOfLoading) {
  TImage image;
  image.BeginLoading();
  // Both the bitmap and AutoSize arrive while loading, so neither may resize yet; Loaded applies
  // them together.
  image.Picture().SetBitmap(Sized(20, 10));
  image.SetAutoSize(true);
  EXPECT_EQ(image.Width(), 105);
  image.Loaded();
  EXPECT_FALSE(image.Loading());
  EXPECT_EQ(image.Width(), 20);
  EXPECT_EQ(image.Height(), 10);
}

}  // namespace
