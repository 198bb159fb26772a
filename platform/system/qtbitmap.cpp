#include "platform/system/qtbitmap.h"

#include <QPainter>
#include <QRgb>
#include <cstring>
#include <utility>

#include "platform/core/exceptions.h"
#include "platform/core/pagebuffer.h"
#include "platform/core/pixelrows.h"

namespace {

// An RGB32 copy through the one pixel conversion; null when Qt has no
// memory for it.
QImage ExpandedImage(const TBitmap& bitmap, const PixelRowExpander& expand) {
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  for (int y = 0; y < bitmap.Height(); ++y)
    expand.Expand(bitmap.ScanLine(y), image.scanLine(y), static_cast<std::size_t>(bitmap.Width()),
                  TPixelOrder::BGRX);
  return image;
}

bool SameFields(const TBitmap& bitmap, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return bitmap.BitFields() == TBitFields{r, g, b};
}

// Qt's format with the bitmap's pixel layout, or Format_Invalid.
QImage::Format SameLayout(const TBitmap& bitmap) {
  switch (bitmap.BitCount()) {
    case 1:
      return QImage::Format_Mono;
    case 8:
      return QImage::Format_Indexed8;
    case 16:
      if (SameFields(bitmap, 0xF800, 0x07E0, 0x001F)) return QImage::Format_RGB16;
      if (SameFields(bitmap, 0x7C00, 0x03E0, 0x001F)) return QImage::Format_RGB555;
      return QImage::Format_Invalid;
    case 24:
      return QImage::Format_BGR888;
    case 32:
      if (SameFields(bitmap, 0x00FF0000, 0x0000FF00, 0x000000FF)) return QImage::Format_RGB32;
      if (SameFields(bitmap, 0x3FF00000, 0x000FFC00, 0x000003FF)) return QImage::Format_RGB30;
      return QImage::Format_Invalid;
    default:
      return QImage::Format_Invalid;
  }
}

}  // namespace

QImage ToQImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  TBitFields fields = bitmap.BitFields();
  if (fields == TBitFields{})
    fields = bitmap.BitCount() == 16 ? TBitFields{0xF800, 0x07E0, 0x001F}
                                     : TBitFields{0xFF0000, 0x00FF00, 0x0000FF};
  return ExpandedImage(bitmap, PixelRowExpander(bitmap.BitCount(), fields, bitmap.Palette()));
}

QImage SharedQImage(const TBitmap& bitmap) {
  const QImage::Format format = SameLayout(bitmap);
  const bool contiguous =
      bitmap.Height() < 2 || bitmap.ScanLine(1) == bitmap.ScanLine(0) + bitmap.RowBytes();
  if (format == QImage::Format_Invalid || !contiguous) {
    QImage image = ExpandedImage(bitmap, PixelRowExpander(bitmap));
    if (image.isNull()) throw EOutOfMemory();
    return image;
  }

  auto* keeper = new TBitmap(bitmap);  // shares the pixels; released with the image
  const TBitmap& pixels = *keeper;
  QImage image(
      pixels.ScanLine(0), pixels.Width(), pixels.Height(),
      static_cast<qsizetype>(pixels.RowBytes()), format,
      [](void* info) { delete static_cast<TBitmap*>(info); }, keeper);
  if (format == QImage::Format_Mono || format == QImage::Format_Indexed8) {
    QList<QRgb> colors;
    for (const TRGBQuad& c : pixels.Palette()) colors.append(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
    colors.resize(1 << pixels.BitCount(), qRgb(0, 0, 0));
    image.setColorTable(colors);
  }
  return image;
}

QImage PaintableQImage(TBitmap& bitmap) {
  if (bitmap.Empty() || SameLayout(bitmap) != QImage::Format_RGB32) return QImage();
  return QImage(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(),
                static_cast<qsizetype>(bitmap.RowBytes()), QImage::Format_RGB32);
}

namespace {

// The image converted to a format whose bytes are a bitmap's at the depth.
TBitmap CopiedAs(const QImage& image, QImage::Format format, int bitCount) {
  TBitmap bitmap;
  if (image.isNull()) return bitmap;
  const QImage converted = image.convertToFormat(format);
  if (converted.isNull()) return bitmap;
  bitmap.SetSize(converted.width(), converted.height(), bitCount);
  if (bitCount == 32) bitmap.SetBitFields({0x00FF0000, 0x0000FF00, 0x000000FF});
  const std::size_t rowBytes = static_cast<std::size_t>(converted.width()) * (bitCount / 8);
  for (int y = 0; y < converted.height(); ++y)
    std::memcpy(bitmap.ScanLine(y), converted.constScanLine(y), rowBytes);
  return bitmap;
}

// Premultiplied pixels made straight. Opaque and empty pixels read the same
// either way, and a screen is mostly opaque: a block of pixels is first
// checked whole, a loop the compiler vectorises, and only a block with a
// translucent pixel is gone through pixel by pixel.
void Unpremultiply(QRgb* pixels, std::size_t count) {
  constexpr std::size_t kBlock = 64;
  const auto straighten = [](QRgb* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned alpha = qAlpha(p[i]);
      if (alpha != 255 && alpha != 0) p[i] = qUnpremultiply(p[i]);
    }
  };
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    QRgb opaque = 0xFF000000;
    for (std::size_t j = 0; j < kBlock; ++j) opaque &= pixels[i + j];
    if (opaque < 0xFF000000) straighten(pixels + i, kBlock);
  }
  straighten(pixels + i, count - i);
}

}  // namespace

// In memory ARGB32 is blue, green, red, alpha per pixel, BGR888 blue, green,
// red: the byte orders of 32- and 24-bit bitmaps.
TBitmap BitmapFromQImage(const QImage& image) {
  if (image.hasAlphaChannel()) return CopiedAs(image, QImage::Format_ARGB32, 32);
  return CopiedAs(image, QImage::Format_BGR888, 24);
}

TBitmap ArgbBitmapOverPixels(std::shared_ptr<PageBuffer> pixels, int width, int height,
                             std::size_t stride, QImage::Format format) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  const bool sameLayout = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                          format == QImage::Format_ARGB32_Premultiplied;
  if (!sameLayout || stride != rowBytes) {
    const QImage wrapped(pixels->data(), width, height, static_cast<qsizetype>(stride), format);
    return CopiedAs(wrapped, QImage::Format_ARGB32, 32);
  }
  if (format == QImage::Format_ARGB32_Premultiplied)
    Unpremultiply(reinterpret_cast<QRgb*>(pixels->data()),
                  rowBytes / 4 * static_cast<std::size_t>(height));
  TBitmap bitmap;
  bitmap.SetPixels(width, height, 32, std::move(pixels));
  bitmap.SetBitFields({0x00FF0000, 0x0000FF00, 0x000000FF});
  return bitmap;
}

TBitmap FlatBitmapFromQImage(const QImage& image, const QColor& background) {
  if (image.isNull()) return TBitmap();
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(background);
  {
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
  }
  return BitmapFromQImage(flat);
}
