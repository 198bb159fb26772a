/*
 * Copies pixels between TBitmap and QImage row by row, through 32-bit RGB images in both
 * directions. Resource loading chains the image reader into FromQImage, with a null image marking
 * a failed read.
 */
#include "platform/forms/qtimage.h"

#include <QColor>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include "platform/core/graphics.h"
#include "platform/core/pixelrows.h"
#include "platform/forms/internal.h"
#include "platform/forms/qttext.h"

QImage ToQImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  // Qt gives a null image when it cannot allocate the pixels; there would be no rows to fill.
  if (image.isNull()) return image;
  // A bitmap whose masks were all cleared is shown with the depth's usual ones.
  TBitFields fields = bitmap.BitFields();
  if (fields == TBitFields{})
    fields = bitmap.BitCount() == 16 ? TBitFields{0xF800, 0x07E0, 0x001F}
                                     : TBitFields{0xFF0000, 0x00FF00, 0x0000FF};
  const PixelRowExpander expand(bitmap.BitCount(), fields, bitmap.Palette());
  for (int y = 0; y < bitmap.Height(); ++y)
    expand.Expand(bitmap.ScanLine(y), image.scanLine(y), static_cast<std::size_t>(bitmap.Width()),
                  TPixelOrder::BGRX);
  return image;
}

void FromQImage(const QImage& image, TBitmap& bitmap, TColor background) {
  if (image.isNull()) {
    bitmap.Clear();
    return;
  }
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(ToQColor(background));
  {
    // Painting blends alpha into the filled background: half-transparent black over white becomes
    // mid grey. The inner scope ends the painter before the rows are read.
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
  }
  bitmap.SetSize(flat.width(), flat.height(), 24);
  for (int y = 0; y < flat.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(flat.constScanLine(y));
    std::uint8_t* out = bitmap.ScanLine(y);
    // Each pixel takes three bytes in blue, green, red order: x = 2 fills bytes 6 to 8.
    for (int x = 0; x < flat.width(); ++x) {
      out[3 * x] = static_cast<std::uint8_t>(qBlue(in[x]));
      out[3 * x + 1] = static_cast<std::uint8_t>(qGreen(in[x]));
      out[3 * x + 2] = static_cast<std::uint8_t>(qRed(in[x]));
    }
  }
}

QImage ReadImageResource(const std::string& name) {
  const QString path = ToQString(name);
  QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

bool LoadBitmapResource(const std::string& name, TBitmap& bitmap, TColor background) {
  const QImage image = ReadImageResource(name);
  // FromQImage would clear the bitmap for a null image; returning first keeps its old contents.
  if (image.isNull()) return false;
  FromQImage(image, bitmap, background);
  return true;
}
