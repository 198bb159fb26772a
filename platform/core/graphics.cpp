#include "platform/core/graphics.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/core/exceptions.h"
#include "platform/core/pagebuffer.h"
#include "platform/core/pixelrows.h"
#include "platform/core/streams.h"

// ---- pixel store -----------------------------------------------------------

struct TBitmap::Data {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  std::size_t rowBytes = 0;
  // Shared between copies until one of them writes.
  std::shared_ptr<PageBuffer> pixels;
  std::vector<TRGBQuad> palette;
  TBitFields fields;
};

namespace {

// Largest pixel buffer a bitmap may hold: far above any screen (a 16K x 16K
// 32-bit image is 1 GiB), far below what would exhaust the address space.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 31;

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
  return bitCount >= 1 && bitCount <= 8 ? std::size_t{1} << bitCount : 0;
}

// Row length of the BMP layout: whole 32-bit words.
std::uint64_t RowBytesFor(std::uint64_t width, unsigned bitCount) {
  return (width * bitCount + 31) / 32 * 4;
}

TBitFields DefaultFields(int bitCount) {
  if (bitCount == 16) return {0xF800, 0x07E0, 0x001F};
  if (bitCount == 32) return {0x00FF0000, 0x0000FF00, 0x000000FF};
  return {};
}

// Zero-filled pixels; fresh pages cost no filling.
std::shared_ptr<PageBuffer> NewPixels(std::uint64_t bytes) {
  if (bytes > kMaxPixelBytes) throw EOutOfMemory();
  try {
    return std::make_shared<PageBuffer>(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

// One channel of a 16- or 32-bit pixel, scaled to 8 bits. Narrow channels
// repeat their bits downwards so that full scale stays 255.
class Channel {
 public:
  explicit Channel(std::uint32_t mask) : mask_(mask) {
    if (mask == 0) return;
    while (((mask >> shift_) & 1u) == 0) ++shift_;
    while (shift_ + width_ < 32 && ((mask >> (shift_ + width_)) & 1u) != 0) ++width_;
    if (width_ >= 8) return;
    for (std::uint32_t v = 0; v < (1u << width_); ++v) {
      std::uint32_t out = 0;
      int bits = 0;
      while (bits < 8) {
        out = (out << width_) | v;
        bits += width_;
      }
      scaled_[v] = static_cast<std::uint8_t>(out >> (bits - 8));
    }
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask_) >> shift_;
    if (width_ >= 8) return static_cast<std::uint8_t>(v >> (width_ - 8));
    return scaled_[v];  // width 0 (no mask) gives v = 0 and entry 0 = 0
  }

 private:
  std::uint32_t mask_;
  int shift_ = 0;
  int width_ = 0;
  std::uint8_t scaled_[128] = {};
};

// A mask is usable when it is one run of set bits within the pixel.
bool SimpleMask(std::uint32_t mask, int bitCount) {
  if (mask == 0) return false;
  if (bitCount == 16 && (mask & 0xFFFF0000u) != 0) return false;
  const std::uint32_t low = mask & (~mask + 1u);  // lowest set bit
  const std::uint64_t run = std::uint64_t{mask} + low;
  return (run & (run - 1)) == 0;  // mask + lowest bit is a power of two
}

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
std::uint32_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
std::uint32_t Get32(const std::uint8_t* p) {
  return Get16(p) | Get16(p + 2) << 16;
}

[[noreturn]] void Invalid(const char* why) {
  throw EInvalidGraphic(std::string("Bitmap image is not valid: ") + why);
}

// Reads exactly count bytes of the image or refuses it as cut short.
void ReadExact(TStream& stream, void* buffer, std::size_t count) {
  if (stream.Read(buffer, count) != count) Invalid("the data ends early");
}

}  // namespace

// ---- TBitmap ---------------------------------------------------------------

TBitmap::TBitmap() : data_(std::make_shared<Data>()) {}

TBitmap::TBitmap(const TBitmap& other) : data_(std::make_shared<Data>(*other.data_)) {}

TBitmap& TBitmap::operator=(const TBitmap& other) {
  if (this != &other) data_ = std::make_shared<Data>(*other.data_);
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

void TBitmap::SetSize(int width, int height, int bitCount) {
  if (!ValidDepth(bitCount)) throw EInvalidGraphic("Bitmap image is not valid: unsupported depth");
  if (width < 0 || height < 0) throw EInvalidGraphic("Bitmap image is not valid: negative size");
  auto data = std::make_shared<Data>();
  if (width > 0 && height > 0) {
    const std::uint64_t rowBytes = RowBytesFor(static_cast<std::uint64_t>(width), bitCount);
    // rowBytes < 2^34 and height < 2^31: bound the product before forming it.
    if (rowBytes > kMaxPixelBytes / static_cast<std::uint64_t>(height)) throw EOutOfMemory();
    data->pixels = NewPixels(rowBytes * static_cast<std::uint64_t>(height));
    data->width = width;
    data->height = height;
    data->rowBytes = static_cast<std::size_t>(rowBytes);
  }
  data->bitCount = bitCount;
  data->palette.assign(PaletteSize(bitCount), TRGBQuad{});
  data->fields = DefaultFields(bitCount);
  data_ = std::move(data);
}

const std::vector<TRGBQuad>& TBitmap::Palette() const {
  return data_->palette;
}

void TBitmap::SetPalette(const std::vector<TRGBQuad>& palette) {
  // Always the full table of the depth, so any pixel value has an entry.
  const std::size_t size = PaletteSize(data_->bitCount);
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
  const std::size_t bytes = data_->rowBytes * static_cast<std::size_t>(data_->height);
  std::shared_ptr<PageBuffer> own = NewPixels(bytes);
  std::memcpy(own->data(), data_->pixels->data(), bytes);
  data_->pixels = std::move(own);
}

void TBitmap::Clear() {
  data_ = std::make_shared<Data>();
}

// ---- BMP file image: writing -----------------------------------------------

void TBitmap::SaveToStream(TStream& stream) const {
  if (Empty()) return;
  const Data& d = *data_;
  const bool convert = d.bitCount == 16 || d.bitCount == 32;
  const int fileBits = convert ? 24 : d.bitCount;
  const std::size_t entries = PaletteSize(fileBits);
  const std::uint64_t fileRowBytes = RowBytesFor(static_cast<std::uint64_t>(d.width), fileBits);
  const std::uint64_t offBits = 54 + 4 * entries;
  const std::uint64_t fileSize = offBits + fileRowBytes * static_cast<std::uint64_t>(d.height);

  std::vector<std::uint8_t> header(offBits, 0);
  std::uint8_t* h = header.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, fileSize > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(fileSize));
  Put32(h + 10, static_cast<std::uint32_t>(offBits));
  Put32(h + 14, 40);
  Put32(h + 18, static_cast<std::uint32_t>(d.width));
  Put32(h + 22, static_cast<std::uint32_t>(d.height));
  Put16(h + 26, 1);
  Put16(h + 28, static_cast<std::uint32_t>(fileBits));
  // Compression, image size, resolutions and colour counts stay 0.
  for (std::size_t i = 0; i < entries; ++i) {
    const TRGBQuad q = i < d.palette.size() ? d.palette[i] : TRGBQuad{};
    std::uint8_t* e = h + 54 + 4 * i;
    e[0] = q.rgbBlue;
    e[1] = q.rgbGreen;
    e[2] = q.rgbRed;
    e[3] = 0;
  }
  // A memory stream takes the whole image in one allocation.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream))
    memory->SetCapacity(memory->Position() + static_cast<std::int64_t>(fileSize));
  stream.WriteBuffer(header.data(), header.size());

  const std::uint8_t* pixels = d.pixels->data();
  if (!convert) {
    for (int y = d.height - 1; y >= 0; --y)
      stream.WriteBuffer(pixels + static_cast<std::size_t>(y) * d.rowBytes, d.rowBytes);
    return;
  }
  const Channel red(d.fields.red), green(d.fields.green), blue(d.fields.blue);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(fileRowBytes), 0);
  const std::size_t step = d.bitCount / 8;
  // The usual 32-bit layout already holds blue, green, red in its first bytes.
  const bool plain32 = d.bitCount == 32 && d.fields == DefaultFields(32);
  for (int y = d.height - 1; y >= 0; --y) {
    const std::uint8_t* src = pixels + static_cast<std::size_t>(y) * d.rowBytes;
    std::uint8_t* dst = row.data();
    if (plain32) {
      DropFourthByte(src, dst, static_cast<std::size_t>(d.width));
      stream.WriteBuffer(row.data(), row.size());
      continue;
    }
    for (int x = 0; x < d.width; ++x, src += step, dst += 3) {
      const std::uint32_t v = step == 2 ? Get16(src) : Get32(src);
      dst[0] = blue(v);
      dst[1] = green(v);
      dst[2] = red(v);
    }
    stream.WriteBuffer(row.data(), row.size());
  }
}

void TBitmap::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- BMP file image: reading -----------------------------------------------

void TBitmap::LoadFromStream(TStream& stream) {
  const std::int64_t start = stream.Position();
  const std::int64_t end = stream.Size();
  if (start < 0 || end < start) Invalid("the stream cannot be read");
  const std::uint64_t available = static_cast<std::uint64_t>(end - start);

  std::uint8_t fileHeader[14];
  if (available < sizeof fileHeader) Invalid("the data ends early");
  ReadExact(stream, fileHeader, sizeof fileHeader);
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Invalid("no BMP signature");
  const std::uint64_t offBits = Get32(fileHeader + 10);

  std::uint8_t info[124] = {};
  ReadExact(stream, info, 4);
  const std::uint32_t headerSize = Get32(info);
  // 12: the old core header; 40 and its extensions 52, 56, 108, 124 carrying
  // masks and colour-space data; 64: the 40-byte layout plus fields of its own.
  if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
      headerSize != 64 && headerSize != 108 && headerSize != 124)
    Invalid("unsupported header size");
  ReadExact(stream, info + 4, headerSize - 4);

  std::int64_t width = 0, height = 0;
  std::uint32_t planes = 0, bitCount = 0, compression = 0, colorsUsed = 0;
  std::size_t entryBytes = 4;
  if (headerSize == 12) {
    width = Get16(info + 4);
    height = Get16(info + 6);
    planes = Get16(info + 8);
    bitCount = Get16(info + 10);
    entryBytes = 3;
  } else {
    width = static_cast<std::int32_t>(Get32(info + 4));
    height = static_cast<std::int32_t>(Get32(info + 8));
    planes = Get16(info + 12);
    bitCount = Get16(info + 14);
    compression = Get32(info + 16);
    colorsUsed = Get32(info + 32);
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) Invalid("zero or negative size");
  if (height > std::numeric_limits<std::int32_t>::max()) Invalid("the image is too large");
  if (planes != 1) Invalid("planes not 1");
  const int depth = static_cast<int>(bitCount);
  if (!ValidDepth(depth) || (headerSize == 12 && (depth == 16 || depth == 32)))
    Invalid("unsupported depth");

  constexpr std::uint32_t kRGB = 0, kBitFields = 3;
  // In the 64-byte header compression 3 means another coding, not masks.
  const bool masks = compression == kBitFields && headerSize != 64 && (depth == 16 || depth == 32);
  if (compression != kRGB && !masks) Invalid("unsupported compression");

  std::uint64_t tableStart = 14 + headerSize;
  TBitFields fields = depth == 16 ? TBitFields{0x7C00, 0x03E0, 0x001F} : DefaultFields(depth);
  if (masks) {
    const std::uint8_t* m = info + 40;
    std::uint8_t maskBytes[12];
    if (headerSize == 40) {
      ReadExact(stream, maskBytes, sizeof maskBytes);
      m = maskBytes;
      tableStart += sizeof maskBytes;
    }
    fields = {Get32(m), Get32(m + 4), Get32(m + 8)};
    if (!SimpleMask(fields.red, depth) || !SimpleMask(fields.green, depth) ||
        !SimpleMask(fields.blue, depth))
      Invalid("unsupported colour masks");
  }

  std::vector<TRGBQuad> palette;
  if (depth <= 8) {
    const std::size_t maxEntries = PaletteSize(depth);
    std::uint64_t entries = colorsUsed == 0 ? maxEntries : colorsUsed;
    if (entries > maxEntries) Invalid("too many palette entries");
    // An old-style header has no count: its table fills the space before the pixels.
    if (headerSize == 12 && offBits >= tableStart)
      entries = std::min<std::uint64_t>(entries, (offBits - tableStart) / entryBytes);
    const std::uint64_t tableBytes = entries * entryBytes;
    if (tableStart + tableBytes > offBits) Invalid("the pixel offset lies inside the headers");
    if (tableStart + tableBytes > available) Invalid("the data ends early");
    std::vector<std::uint8_t> table(static_cast<std::size_t>(tableBytes));
    ReadExact(stream, table.data(), table.size());
    palette.assign(maxEntries, TRGBQuad{});
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = table.data() + i * entryBytes;
      palette[i] = TRGBQuad{e[0], e[1], e[2], 0};
    }
  } else if (tableStart > offBits) {
    Invalid("the pixel offset lies inside the headers");
  }

  // Everything is checked against the data at hand before a byte is allocated.
  if (offBits > available) Invalid("the pixel offset lies past the data");
  const std::uint64_t rowBytes = RowBytesFor(static_cast<std::uint64_t>(width), bitCount);
  const std::uint64_t remaining = available - offBits;
  if (rowBytes > remaining / static_cast<std::uint64_t>(height)) Invalid("the data ends early");
  const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(height);
  if (imageBytes > kMaxPixelBytes) Invalid("the image is too large");

  auto data = std::make_shared<Data>();
  data->pixels = NewPixels(imageBytes);
  data->width = static_cast<int>(width);
  data->height = static_cast<int>(height);
  data->bitCount = depth;
  data->rowBytes = static_cast<std::size_t>(rowBytes);
  data->palette = std::move(palette);
  data->fields = fields;

  stream.Seek(start + static_cast<std::int64_t>(offBits), TSeekOrigin::soFromBeginning);
  for (std::int64_t i = 0; i < height; ++i) {
    const std::int64_t y = topDown ? i : height - 1 - i;
    ReadExact(stream, data->pixels->data() + static_cast<std::size_t>(y) * data->rowBytes,
              data->rowBytes);
  }
  data_ = std::move(data);
}

void TBitmap::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

// ---- TPicture --------------------------------------------------------------

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::SetGraphic(const TGraphic* graphic) {
  graphic_ = graphic ? graphic->Clone() : nullptr;
  Changed();
}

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
