// The form image: a hidden form gives its background, a shown one what it
// draws, children at their places.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <cstring>
#include <vector>

#include "platform/core/image.h"
#include "platform/core/streams.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/formimage.h"
#include "platform/forms/forms.h"
#include "platform/system/qtbitmap.h"

namespace {

// A 200 by 100 form whose picture covers only the top left 50 by 40 pixels. The visible panel lies
// clear of the picture, while the hidden one lies over it, at 10 to 29 both ways, so drawing it by
// mistake would spoil picture pixels.
class PictureForm : public TForm {
 public:
  explicit PictureForm(TComponent* owner)
      : TForm(owner, "TPictureForm"), image(this), view(this, image), panel(this), hidden(this) {
    SetClientSize(200, 100);
    view.SetAlign(TAlign::alClient);
    TBitmap picture;
    picture.SetSize(50, 40, 24);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) {
        // Bytes run blue, green, red. The largest values, 49 * 5 = 245 and 39 * 6 = 234, fit a
        // byte, and no two pixels are equal, so a shifted or flipped picture is noticed.
        std::uint8_t* p = picture.ScanLine(y) + 3 * x;
        p[0] = static_cast<std::uint8_t>(x * 5);
        p[1] = static_cast<std::uint8_t>(y * 6);
        p[2] = 200;
      }
    image.Picture().SetBitmap(picture);
    panel.SetBounds(120, 50, 40, 30);
    hidden.SetBounds(10, 10, 20, 20);
    hidden.SetVisible(false);
  }
  // Must stay declared before view, whose constructor takes it: members are built in the order of
  // their declaration.
  TImage image;
  TImageView view;
  TPanel panel;
  TPanel hidden;
};

QRgb Background(TForm& form) {
  QWidget& w = *form.Widget();
  return w.palette().color(w.backgroundRole()).rgb();
}

// Reads a 32-bit pixel, ignoring its fourth byte; qRgb makes the result opaque, so it compares
// directly with other opaque colours.
QRgb Pixel(const TBitmap& bitmap, int x, int y) {
  const std::uint8_t* p = bitmap.ScanLine(y) + 4 * x;
  return qRgb(p[2], p[1], p[0]);
}

TEST(FormImage, HiddenFormIsAPlainBackgroundRectangle) {
  PictureForm form(Application);
  const TBitmap image = GetFormImage(form);
  ASSERT_EQ(image.Width(), form.ClientWidth());
  ASSERT_EQ(image.Height(), form.ClientHeight());
  EXPECT_EQ(image.BitCount(), 32);
  // Mismatches are counted, so a wrong image gives one failure instead of up to 20000.
  int other = 0;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      if (Pixel(image, x, y) != Background(form)) ++other;
  EXPECT_EQ(other, 0);
}

TEST(FormImage, ShownFormGivesWhatItDraws) {
  PictureForm form(Application);
  form.Show();
  QApplication::processEvents();
  const TBitmap image = GetFormImage(form);
  ASSERT_EQ(image.Width(), 200);
  ASSERT_EQ(image.Height(), 100);
  // The picture at the top left, the hidden panel above it contributing
  // nothing.
  int wrong = 0;
  // Pixel (10, 20), under the hidden panel, must be red 200, green 120, blue 50.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      if (Pixel(image, x, y) != qRgb(200, y * 6, x * 5)) ++wrong;
  EXPECT_EQ(wrong, 0);
  // Everything, children included, as Qt's own grab of the window shows it.
  const QImage grab = form.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(grab.size(), QSize(200, 100));
  wrong = 0;
  // Pixel() returns opaque colours, so the grab's alpha is set to FF before comparing.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (Pixel(image, x, y) != (grab.pixel(x, y) | 0xFF000000u)) ++wrong;
  EXPECT_EQ(wrong, 0);
  form.Hide();
}

// The picture is shown and printed with the colours its BMP file holds:
// every 16-bit value, and a palette.
TEST(FormImage, ShownColoursAreTheSavedOnes) {
  for (const int bits : {16, 8}) {
    SCOPED_TRACE(bits);
    TBitmap b;
    b.SetSize(256, 256, bits);
    std::vector<TRGBQuad> palette;
    // The channels differ, so that swapped ones show: entry 200 is blue 200, green 55, red 100.
    for (int i = 0; i < 256; ++i)
      palette.push_back(TRGBQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i / 2), 0});
    b.SetPalette(palette);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        if (bits == 8) {
          // The exclusive or puts every index once in each row and column.
          b.ScanLine(y)[x] = static_cast<std::uint8_t>(x ^ y);
          continue;
        }
        // The low byte comes first: x = 0x34, y = 0x12 makes 0x1234, and the 65536 pixels hold
        // each 16-bit value once.
        b.ScanLine(y)[2 * x] = static_cast<std::uint8_t>(x);
        b.ScanLine(y)[2 * x + 1] = static_cast<std::uint8_t>(y);
      }
    TMemoryStream file;
    b.SaveToStream(file);
    const QImage shown = ToQImage(b);
    int differing = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        std::uint8_t saved[3];
        // Pixel data follows 54 bytes of headers and, at 8 bits, a table of 256 four-byte entries.
        // Rows are stored bottom up, hence 255 - y.
        if (bits == 8) {
          // The file keeps the index; its colour table holds the entry.
          const std::uint8_t index = file.Memory()[54 + 1024 + (255 - y) * 256 + x];
          std::memcpy(saved, file.Memory() + 54 + 4 * index, 3);
        } else {
          // A 16-bit bitmap is saved with 24 bits a pixel, so a row takes 768 bytes, a multiple of
          // four that needs no padding. Row 0 starts at 54 + 255 * 768 = 195894.
          std::memcpy(saved, file.Memory() + 54 + (255 - y) * 768 + 3 * x, 3);
        }
        const QRgb p = shown.pixel(x, y);
        differing += qBlue(p) != saved[0] || qGreen(p) != saved[1] || qRed(p) != saved[2];
      }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Qt chooses its platform when the application object is built, so the default must be set
  // before that; a value from the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
