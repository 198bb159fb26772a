/*
 * Turns PNG or BMP bytes from another program into a TBitmap, putting the cheap checks before the
 * costly decoding. The byte count is tested first, then the size the header declares, then, for
 * BMP, whether the pixel rows fit in the data. Only then does Qt decode, and the result is
 * measured again before conversion. Each refusal raises EInvalidGraphic.
 */
#include "imageimport.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/core/bmpformat.h"
#include "platform/core/exceptions.h"
#include "qtbitmap.h"

namespace {

constexpr const char* kInvalid = "Bitmap image is not valid";

bool SizeAcceptable(const QSize& size) {
  if (!size.isValid() || size.isEmpty()) return false;
  if (size.width() > kMaxImportSide || size.height() > kMaxImportSide) return false;
  // Both sides can pass and the area still fail: 8192 x 8192 at 4 bytes a pixel is exactly 256 MiB
  // and passes, 16384 x 16384 is 1 GiB and does not.
  return static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) * 4 <=
         kMaxImportBytes;
}

std::string SizeText(const QSize& size) {
  return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

// Qt's BMP reader fills rows missing at the end of the data with zeros; an
// uncompressed BMP whose pixels do not fit in the data is refused instead.
bool BmpPixelsPresent(const unsigned char* p, std::size_t size) {
  if (size < 26) return false;
  const bmp::FileHeader file = bmp::DecodeFileHeader(p);
  const bmp::InfoHeader info =
      bmp::DecodeInfoHeader(p + bmp::kFileHeaderSize, size - bmp::kFileHeaderSize);
  // Headers other than the 12-byte core one hold the compression field in file bytes 30 to 33, so
  // 34 bytes must be there.
  if (info.size != bmp::kCoreHeaderSize && size < 34) return false;
  if (info.compression == 1 || info.compression == 2) return true;  // run-length coded: any length
  const std::int64_t width = info.width, height = info.height;
  if (width <= 0 || height == 0 || width > kMaxImportSide) return true;  // Qt refuses these
  const auto rowBytes =
      static_cast<std::int64_t>(bmp::RowBytes(static_cast<std::uint64_t>(width), info.bitCount));
  // A negative height marks rows stored top-down; 64-bit arithmetic keeps the negation and the
  // product below from overflowing.
  const std::int64_t rows = height < 0 ? -height : height;
  return static_cast<std::int64_t>(file.offBits) + rowBytes * rows <=
         static_cast<std::int64_t>(size);
}

}  // namespace

TBitmap DecodeForeignImage(const void* data, std::size_t size, const char* format) {
  if (data == nullptr || size == 0 || size > kMaxImportBytes) throw EInvalidGraphic(kInvalid);
  // Wraps the caller's bytes without copying, so data must stay valid until decoding ends.
  QByteArray bytes =
      QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // Qt tries only the named format, whatever the content looks like.
  reader.setDecideFormatFromContent(false);
  // Qt takes this limit in megabytes: 256.
  reader.setAllocationLimit(static_cast<int>(kMaxImportBytes >> 20));

  // The size from the header, before a single pixel is decoded.
  const QSize declared = reader.size();
  if (!declared.isValid()) throw EInvalidGraphic(kInvalid);
  if (!SizeAcceptable(declared))
    throw EInvalidGraphic("Bitmap image is too large (" + SizeText(declared) + ")");

  if (std::strcmp(format, "bmp") == 0 &&
      !BmpPixelsPresent(static_cast<const unsigned char*>(data), size))
    throw EInvalidGraphic(kInvalid);

  QImage image;
  if (!reader.read(&image) || image.isNull() || !SizeAcceptable(image.size()))
    throw EInvalidGraphic(kInvalid);

  TBitmap bitmap = BitmapFromQImage(image);
  if (bitmap.Empty()) throw EInvalidGraphic(kInvalid);
  return bitmap;
}
