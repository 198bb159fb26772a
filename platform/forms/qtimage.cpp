#include "platform/forms/qtimage.h"

#include <QColor>
#include <QPainter>

#include "platform/core/graphics.h"
#include "platform/forms/qttext.h"

namespace {

// Position of the lowest set bit and the maximum of a channel mask.
struct Channel {
  int shift = 0;
  std::uint32_t max = 0;
  explicit Channel(std::uint32_t mask) {
    if (mask == 0) return;
    while (!(mask & 1u)) mask >>= 1, ++shift;
    max = mask;
  }
  int Value(std::uint32_t pixel) const {
    if (max == 0) return 0;
    return static_cast<int>(((pixel >> shift) & max) * 255u / max);
  }
};

}  // namespace

QImage ToQImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  const int bits = bitmap.BitCount();
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  const auto& palette = bitmap.Palette();
  auto paletteColor = [&](unsigned index) -> QRgb {
    if (index >= palette.size()) return qRgb(0, 0, 0);
    const TRGBQuad& q = palette[index];
    return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
  };
  TBitFields fields = bitmap.BitFields();
  if (fields.red == 0 && fields.green == 0 && fields.blue == 0) {
    fields =
        bits == 16 ? TBitFields{0xF800, 0x07E0, 0x001F} : TBitFields{0xFF0000, 0x00FF00, 0x0000FF};
  }
  const Channel red(fields.red), green(fields.green), blue(fields.blue);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      switch (bits) {
        case 1:
          out[x] = paletteColor((row[x / 8] >> (7 - x % 8)) & 1u);
          break;
        case 4:
          out[x] = paletteColor((row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0Fu);
          break;
        case 8:
          out[x] = paletteColor(row[x]);
          break;
        case 16: {
          const std::uint32_t p = row[2 * x] | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8);
          out[x] = qRgb(red.Value(p), green.Value(p), blue.Value(p));
          break;
        }
        case 24:
          out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
          break;
        default: {
          const std::uint8_t* q = row + 4 * x;
          const std::uint32_t p = q[0] | (static_cast<std::uint32_t>(q[1]) << 8) |
                                  (static_cast<std::uint32_t>(q[2]) << 16) |
                                  (static_cast<std::uint32_t>(q[3]) << 24);
          out[x] = qRgb(red.Value(p), green.Value(p), blue.Value(p));
          break;
        }
      }
    }
  }
  return image;
}

void FromQImage(const QImage& image, TBitmap& bitmap) {
  if (image.isNull()) {
    bitmap.Clear();
    return;
  }
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
  }
  bitmap.SetSize(flat.width(), flat.height(), 24);
  for (int y = 0; y < flat.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(flat.constScanLine(y));
    std::uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < flat.width(); ++x) {
      out[3 * x] = static_cast<std::uint8_t>(qBlue(in[x]));
      out[3 * x + 1] = static_cast<std::uint8_t>(qGreen(in[x]));
      out[3 * x + 2] = static_cast<std::uint8_t>(qRed(in[x]));
    }
  }
}

bool LoadBitmapResource(const std::string& name, TBitmap& bitmap) {
  QImage image;
  if (!image.load(ToQString(name))) return false;
  FromQImage(image, bitmap);
  return true;
}
