// The bridge between the layer's bitmaps and Qt's images.

#include "platform/system/qtbitmap.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <utility>

namespace {

// The image offered to other programs reads the bitmap's own pixels where Qt
// has their layout (a screen capture is not copied) and keeps them alive;
// other layouts get a copy.
TEST(QtBitmap, SharedImageReadsTheBitmapsOwnPixels) {
  struct Case {
    int bits;
    TBitFields fields;
    bool shared;
  };
  const Case cases[] = {
      {8, {}, true},
      {16, {0xF800, 0x07E0, 0x001F}, true},
      {16, {0x0F00, 0x00F0, 0x000F}, false},
      {24, {}, true},
      {32, {0x00FF0000, 0x0000FF00, 0x000000FF}, true},
      {32, {0x000000FF, 0x0000FF00, 0x00FF0000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    QImage image;
    {
      TBitmap b;
      b.SetSize(4, 3, c.bits);
      if (c.bits == 16 || c.bits == 32) b.SetBitFields(c.fields);
      image = SharedQImage(b);
      EXPECT_EQ(image.constBits() == std::as_const(b).ScanLine(0), c.shared);
    }
    EXPECT_EQ(image.size(), QSize(4, 3)) << "alive after the bitmap";
    EXPECT_EQ(image.pixel(3, 2) & 0xFFFFFF, 0u);
  }
}

TEST(QtBitmap, PaintableImageWritesIntoTheBitmap) {
  TBitmap b;
  b.SetSize(2, 2, 32);
  PaintableQImage(b).fill(qRgb(200, 100, 50));
  EXPECT_EQ(b.ScanLine(1)[4], 50);
  EXPECT_EQ(b.ScanLine(1)[6], 200);
  b.SetSize(2, 2, 24);
  EXPECT_TRUE(PaintableQImage(b).isNull()) << "not Qt's RGB32 layout";
}

TEST(QtBitmap, TransparencyIsKeptOrPutOverTheBackground) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(10, 20, 30, 255));
  image.setPixel(1, 0, qRgba(0, 0, 0, 0));

  const TBitmap flat = FlatBitmapFromQImage(image, QColor(1, 2, 3));
  ASSERT_EQ(flat.BitCount(), 24);
  const std::uint8_t* row = flat.ScanLine(0);
  EXPECT_EQ(std::vector<int>(row, row + 6), (std::vector<int>{30, 20, 10, 3, 2, 1}));

  const TBitmap kept = BitmapFromQImage(image);
  ASSERT_EQ(kept.BitCount(), 32);
  EXPECT_EQ(kept.ScanLine(0)[3], 255);
  EXPECT_EQ(kept.ScanLine(0)[7], 0);
  EXPECT_TRUE(BitmapFromQImage(QImage()).Empty());
}

}  // namespace
