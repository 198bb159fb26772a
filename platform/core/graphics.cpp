/*
 * Holds an image as a small record of size, depth, palette and masks that points to a
 * reference-counted pixel buffer. A copied bitmap gets its own record but shares the buffer; the
 * writing ScanLine calls Detach, which copies the rows if anyone else holds them. SetSize and
 * SetPixels check their arguments first and then replace the record whole, so an exception leaves
 * the old image in place. TPicture owns a clone of one graphic and announces its replacement
 * through OnChange.
 */
#include "platform/core/graphics.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/bitmapdata.h"
#include "platform/core/bmpformat.h"
#include "platform/core/exceptions.h"

namespace bitmapdata {

bool ValidDepth(int bitCount) {
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

std::size_t PaletteSize(int bitCount) {
  // The range check also keeps the shift within bounds: depth 4 gives 1 << 4 = 16 entries, depth
  // 24 gives none.
  return bitCount >= 1 && bitCount <= 8 ? std::size_t{1} << bitCount : 0;
}

TBitFields DefaultFields(int bitCount) {
  if (bitCount == 16) return {0xF800, 0x07E0, 0x001F};
  if (bitCount == 32) return {0x00FF0000, 0x0000FF00, 0x000000FF};
  return {};
}

// Fresh pages cost no filling.
std::shared_ptr<PageBuffer> NewPixels(std::uint64_t bytes) {
  // Checked as a 64-bit number, before the cast to size_t could cut it short where that type is
  // narrower.
  if (bytes > kMaxPixelBytes) throw EOutOfMemory();
  try {
    return std::make_shared<PageBuffer>(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    // make_shared allocates too, so its bad_alloc is turned into the exception PageBuffer itself
    // throws, and callers meet one kind.
    throw EOutOfMemory();
  }
}

}  // namespace bitmapdata

using bitmapdata::DefaultFields;
using bitmapdata::kMaxPixelBytes;
using bitmapdata::NewPixels;
using bitmapdata::PaletteSize;
using bitmapdata::ValidDepth;

// ---- TBitmap ---------------------------------------------------------------

TBitmap::TBitmap() : data_(std::make_shared<BitmapData>()) {}

// No move operations are declared, so moving from a bitmap copies it and data_ never becomes null.
TBitmap::TBitmap(const TBitmap& other) : data_(std::make_shared<BitmapData>(*other.data_)) {}

TBitmap& TBitmap::operator=(const TBitmap& other) {
  if (this != &other) data_ = std::make_shared<BitmapData>(*other.data_);
  return *this;
}

TBitmap::~TBitmap() = default;

bool TBitmap::Empty() const {
  return data_->width == 0 || data_->height == 0;
}
int TBitmap::Width() const {
  return data_->width;
}
int TBitmap::Height() const {
  return data_->height;
}
std::unique_ptr<TGraphic> TBitmap::Clone() const {
  return std::make_unique<TBitmap>(*this);
}
int TBitmap::BitCount() const {
  return Empty() ? 0 : data_->bitCount;
}
std::size_t TBitmap::RowBytes() const {
  return data_->rowBytes;
}

namespace {

// A fresh pixel store of the given layout: a zeroed palette and the depth's
// default channel masks.
std::shared_ptr<BitmapData> NewBitmapData(int width, int height, std::size_t rowBytes, int bitCount,
                                          std::shared_ptr<PageBuffer> pixels) {
  auto data = std::make_shared<BitmapData>();
  data->width = width;
  data->height = height;
  data->rowBytes = rowBytes;
  data->bitCount = bitCount;
  data->pixels = std::move(pixels);
  data->palette.assign(PaletteSize(bitCount), TRGBQuad{});
  data->fields = DefaultFields(bitCount);
  return data;
}

}  // namespace

void TBitmap::SetSize(int width, int height, int bitCount) {
  if (!ValidDepth(bitCount)) throw EInvalidGraphic("Bitmap image is not valid: unsupported depth");
  if (width < 0 || height < 0) throw EInvalidGraphic("Bitmap image is not valid: negative size");
  if (width == 0 || height == 0) {
    // The depth is kept along with its palette, though BitCount() answers 0 while the bitmap is
    // empty.
    data_ = NewBitmapData(0, 0, 0, bitCount, nullptr);
    return;
  }
  const std::uint64_t rowBytes = bmp::RowBytes(static_cast<std::uint64_t>(width), bitCount);
  // rowBytes < 2^34 and height < 2^31: bound the product before forming it.
  if (rowBytes > kMaxPixelBytes / static_cast<std::uint64_t>(height)) throw EOutOfMemory();
  data_ = NewBitmapData(width, height, static_cast<std::size_t>(rowBytes), bitCount,
                        NewPixels(rowBytes * static_cast<std::uint64_t>(height)));
}

void TBitmap::SetPixels(int width, int height, int bitCount, std::shared_ptr<PageBuffer> pixels) {
  if (!ValidDepth(bitCount) || width <= 0 || height <= 0 || !pixels)
    throw EInvalidGraphic("Bitmap image is not valid: unsupported layout");
  const std::uint64_t rowBytes = bmp::RowBytes(static_cast<std::uint64_t>(width), bitCount);
  // Dividing avoids a product that could overflow. For 10 x 3 pixels at 24 bits a row takes 32
  // bytes: a buffer of 95 gives 95 / 3 = 31 and is refused, one of 96 passes.
  if (rowBytes > pixels->size() / static_cast<std::uint64_t>(height))
    throw EInvalidGraphic("Bitmap image is not valid: the data ends early");
  data_ =
      NewBitmapData(width, height, static_cast<std::size_t>(rowBytes), bitCount, std::move(pixels));
}

const std::vector<TRGBQuad>& TBitmap::Palette() const {
  return data_->palette;
}

void TBitmap::SetPalette(const std::vector<TRGBQuad>& palette) {
  // Always the full table of the depth, so any pixel value has an entry.
  const std::size_t size = PaletteSize(data_->bitCount);
  // Built aside from the old table, so the bitmap's own Palette() may be passed in. At depth 4, 20
  // entries are cut to 16, and 3 are followed by 13 zero ones.
  std::vector<TRGBQuad> full(palette.begin(), palette.begin() + std::min(size, palette.size()));
  full.resize(size);
  data_->palette = std::move(full);
}

const TBitFields& TBitmap::BitFields() const {
  return data_->fields;
}
void TBitmap::SetBitFields(const TBitFields& fields) {
  data_->fields = fields;
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= data_->height) throw EInvalidGraphic("Scan line index out of range");
  return data_->pixels->data() + static_cast<std::size_t>(y) * data_->rowBytes;
}

// Ask for the row again after the bitmap has been copied: the earlier pointer then leads into a
// shared buffer, and writing through it would change both images.
std::uint8_t* TBitmap::ScanLine(int y) {
  if (y < 0 || y >= data_->height) throw EInvalidGraphic("Scan line index out of range");
  Detach();
  return data_->pixels->data() + static_cast<std::size_t>(y) * data_->rowBytes;
}

const void* TBitmap::PixelBuffer() const {
  return data_->pixels ? data_->pixels->data() : nullptr;
}

long TBitmap::PixelUseCount() const {
  return data_->pixels ? data_->pixels.use_count() : 0;
}

void TBitmap::Detach() {
  if (!data_->pixels || data_->pixels.use_count() == 1) return;
  // Counts the rows in use, not the buffer's size(), which may be rounded up to whole pages.
  const std::size_t bytes = data_->rowBytes * static_cast<std::size_t>(data_->height);
  std::shared_ptr<PageBuffer> own = NewPixels(bytes);
  std::memcpy(own->data(), data_->pixels->data(), bytes);
  data_->pixels = std::move(own);
}

void TBitmap::Clear() {
  data_ = std::make_shared<BitmapData>();
}

// ---- TPicture --------------------------------------------------------------

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::SetGraphic(const TGraphic* graphic) {
  // The clone is made before the old graphic is released, so passing the picture's own Graphic()
  // works.
  graphic_ = graphic ? graphic->Clone() : nullptr;
  Changed();
}

// The reference lasts until the picture replaces its graphic. Edits made through it are not
// announced until Changed() is called.
TBitmap& TPicture::Bitmap() {
  auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get());
  if (!bitmap) {
    auto fresh = std::make_unique<TBitmap>();
    bitmap = fresh.get();
    graphic_ = std::move(fresh);
    Changed();
  }
  return *bitmap;
}

void TPicture::SetBitmap(const TBitmap& bitmap) {
  SetGraphic(&bitmap);
}

void TPicture::Changed() {
  if (OnChange) OnChange();
}
