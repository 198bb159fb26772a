// The bitmap's BMP file image: writing it at the bitmap's depth (16 and 32
// bits as 24) and reading the common uncompressed variants. Reading runs in
// steps over one header record: the headers, the colour masks, the colour
// table, then the rows; each step checks what it reads before the next one
// relies on it.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/bitmapdata.h"
#include "platform/core/bmpformat.h"
#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/core/pagebuffer.h"
#include "platform/core/pixelrows.h"
#include "platform/core/streams.h"

using bitmapdata::DefaultFields;
using bitmapdata::kMaxPixelBytes;
using bitmapdata::NewPixels;
using bitmapdata::PaletteSize;
using bitmapdata::ValidDepth;

namespace {

// A mask is usable when it is one run of set bits within the pixel.
bool SimpleMask(std::uint32_t mask, int bitCount) {
  if (mask == 0) return false;
  if (bitCount == 16 && (mask & 0xFFFF0000u) != 0) return false;
  const std::uint32_t low = mask & (~mask + 1u);  // lowest set bit
  const std::uint64_t run = std::uint64_t{mask} + low;
  return (run & (run - 1)) == 0;  // mask + lowest bit is a power of two
}

[[noreturn]] void Invalid(const char* why) {
  throw EInvalidGraphic(std::string("Bitmap image is not valid: ") + why);
}

// Reads exactly count bytes of the image or refuses it as cut short.
void ReadExact(TStream& stream, void* buffer, std::size_t count) {
  if (stream.Read(buffer, count) != count) Invalid("the data ends early");
}

// ---- writing ----------------------------------------------------------------

// File header, information header and colour table of d's image written at
// depth fileBits, followed by imageBytes of rows.
std::vector<std::uint8_t> FileHeaders(const BitmapData& d, int fileBits, std::uint64_t imageBytes) {
  const std::size_t entries = PaletteSize(fileBits);
  constexpr std::size_t kHeaders = bmp::kFileHeaderSize + bmp::kInfoHeaderSize;
  std::vector<std::uint8_t> header(kHeaders + 4 * entries, 0);
  const std::uint64_t fileSize = header.size() + imageBytes;
  bmp::FileHeader file;
  file.fileSize = fileSize > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(fileSize);
  file.offBits = static_cast<std::uint32_t>(header.size());
  bmp::EncodeFileHeader(file, header.data());
  // Compression, image size, resolutions and colour counts stay 0.
  bmp::InfoHeader info;
  info.width = d.width;
  info.height = d.height;
  info.bitCount = static_cast<std::uint16_t>(fileBits);
  bmp::EncodeInfoHeader(info, header.data() + bmp::kFileHeaderSize);
  for (std::size_t i = 0; i < entries; ++i) {
    const TRGBQuad q = i < d.palette.size() ? d.palette[i] : TRGBQuad{};
    std::uint8_t* e = header.data() + kHeaders + 4 * i;
    e[0] = q.rgbBlue;
    e[1] = q.rgbGreen;
    e[2] = q.rgbRed;
    e[3] = 0;
  }
  return header;
}

// ---- reading ----------------------------------------------------------------

// What the headers say, filled in step by step.
struct BmpHeader {
  std::int64_t start = 0;       // stream position of the file header
  std::uint64_t available = 0;  // bytes from there to the end of the stream
  std::uint64_t offBits = 0;    // pixel rows, from the file header
  bmp::InfoHeader info;
  std::int64_t width = 0;
  std::int64_t height = 0;  // positive; topDown keeps the sign
  bool topDown = false;
  int depth = 0;
  std::size_t entryBytes = 4;    // colour-table entry: 3 in the old core header
  bool masks = false;            // BI_BITFIELDS masks follow or are in the header
  std::uint64_t tableStart = 0;  // where the colour table begins
  TBitFields fields;
  std::vector<TRGBQuad> palette;
};

// File header and information header; size, depth and compression checked.
void ReadHeaders(TStream& stream, BmpHeader& h) {
  h.start = stream.Position();
  const std::int64_t end = stream.Size();
  if (h.start < 0 || end < h.start) Invalid("the stream cannot be read");
  h.available = static_cast<std::uint64_t>(end - h.start);

  std::uint8_t fileHeader[bmp::kFileHeaderSize];
  if (h.available < sizeof fileHeader) Invalid("the data ends early");
  ReadExact(stream, fileHeader, sizeof fileHeader);
  const bmp::FileHeader file = bmp::DecodeFileHeader(fileHeader);
  if (file.type != bmp::kSignature) Invalid("no BMP signature");
  h.offBits = file.offBits;

  std::uint8_t info[bmp::kV5HeaderSize];
  ReadExact(stream, info, 4);
  // 12: the old core header; 40 and its extensions 52, 56, 108, 124 carrying
  // masks and colour-space data; 64: the 40-byte layout plus fields of its own.
  const std::uint32_t size = bmp::Get32(info);
  if (size != 12 && size != 40 && size != 52 && size != 56 && size != 64 && size != 108 &&
      size != 124)
    Invalid("unsupported header size");
  ReadExact(stream, info + 4, size - 4);
  h.info = bmp::DecodeInfoHeader(info, size);
  h.tableStart = bmp::kFileHeaderSize + size;

  h.width = h.info.width;
  h.height = h.info.height;
  if (size == bmp::kCoreHeaderSize) h.entryBytes = 3;
  h.topDown = h.height < 0;
  if (h.topDown) h.height = -h.height;
  if (h.width <= 0 || h.height <= 0) Invalid("zero or negative size");
  if (h.height > std::numeric_limits<std::int32_t>::max()) Invalid("the image is too large");
  if (h.info.planes != 1) Invalid("planes not 1");
  h.depth = h.info.bitCount;
  if (!ValidDepth(h.depth) || (size == bmp::kCoreHeaderSize && (h.depth == 16 || h.depth == 32)))
    Invalid("unsupported depth");

  // In the 64-byte header compression 3 means another coding, not masks.
  h.masks = h.info.compression == bmp::kBitFields && size != bmp::kOs2HeaderSize &&
            (h.depth == 16 || h.depth == 32);
  if (h.info.compression != bmp::kRGB && !h.masks) Invalid("unsupported compression");
}

// The channel masks: BI_BITFIELDS ones (after a 40-byte header, inside the
// longer ones), otherwise 5-5-5 at 16 bits and 8-8-8 at 32.
void ReadMasks(TStream& stream, BmpHeader& h) {
  h.fields = h.depth == 16 ? TBitFields{0x7C00, 0x03E0, 0x001F} : DefaultFields(h.depth);
  if (!h.masks) return;
  if (h.info.size == bmp::kInfoHeaderSize) {
    std::uint8_t maskBytes[bmp::kMaskBytes];
    ReadExact(stream, maskBytes, sizeof maskBytes);
    bmp::DecodeMasks(maskBytes, h.info);
    h.tableStart += sizeof maskBytes;
  }
  h.fields = {h.info.redMask, h.info.greenMask, h.info.blueMask};
  if (!SimpleMask(h.fields.red, h.depth) || !SimpleMask(h.fields.green, h.depth) ||
      !SimpleMask(h.fields.blue, h.depth))
    Invalid("unsupported colour masks");
}

// The colour table of 1, 4 and 8 bits, padded to the full table of the depth.
void ReadPalette(TStream& stream, BmpHeader& h) {
  if (h.depth > 8) {
    if (h.tableStart > h.offBits) Invalid("the pixel offset lies inside the headers");
    return;
  }
  const std::size_t maxEntries = PaletteSize(h.depth);
  std::uint64_t entries = h.info.clrUsed == 0 ? maxEntries : h.info.clrUsed;
  if (entries > maxEntries) Invalid("too many palette entries");
  // An old-style header has no count: its table fills the space before the pixels.
  if (h.info.size == bmp::kCoreHeaderSize && h.offBits >= h.tableStart)
    entries = std::min<std::uint64_t>(entries, (h.offBits - h.tableStart) / h.entryBytes);
  const std::uint64_t tableBytes = entries * h.entryBytes;
  if (h.tableStart + tableBytes > h.offBits) Invalid("the pixel offset lies inside the headers");
  if (h.tableStart + tableBytes > h.available) Invalid("the data ends early");
  std::vector<std::uint8_t> table(static_cast<std::size_t>(tableBytes));
  ReadExact(stream, table.data(), table.size());
  h.palette.assign(maxEntries, TRGBQuad{});
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = table.data() + i * h.entryBytes;
    h.palette[i] = TRGBQuad{e[0], e[1], e[2], 0};
  }
}

// The pixel rows, top row first in the result. Everything is checked against
// the data at hand before a byte is allocated.
std::shared_ptr<BitmapData> ReadRows(TStream& stream, BmpHeader& h) {
  if (h.offBits > h.available) Invalid("the pixel offset lies past the data");
  const std::uint64_t rowBytes =
      bmp::RowBytes(static_cast<std::uint64_t>(h.width), static_cast<unsigned>(h.depth));
  const std::uint64_t remaining = h.available - h.offBits;
  if (rowBytes > remaining / static_cast<std::uint64_t>(h.height)) Invalid("the data ends early");
  const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(h.height);
  if (imageBytes > kMaxPixelBytes) Invalid("the image is too large");

  auto data = std::make_shared<BitmapData>();
  data->pixels = NewPixels(imageBytes);
  data->width = static_cast<int>(h.width);
  data->height = static_cast<int>(h.height);
  data->bitCount = h.depth;
  data->rowBytes = static_cast<std::size_t>(rowBytes);
  data->palette = std::move(h.palette);
  data->fields = h.fields;

  stream.Seek(h.start + static_cast<std::int64_t>(h.offBits), TSeekOrigin::soFromBeginning);
  for (std::int64_t i = 0; i < h.height; ++i) {
    const std::int64_t y = h.topDown ? i : h.height - 1 - i;
    ReadExact(stream, data->pixels->data() + static_cast<std::size_t>(y) * data->rowBytes,
              data->rowBytes);
  }
  return data;
}

}  // namespace

namespace {

// Bytes per write to a file without lent memory: a few large writes for a
// screen image, with a buffer for them that stays small beside the image (at
// 3840 x 2160, 24 MB in six writes).
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;

// Rows of the file image, bottom row first as the file holds them, at the
// file's depth: 16 and 32 bits expanded to 24, others as they are stored.
class FileRows {
 public:
  FileRows(const TBitmap& bitmap, const BitmapData& d, int fileBits)
      : d_(d),
        expand_(bitmap),
        convert_(fileBits != d.bitCount),
        rowBytes_(static_cast<std::size_t>(
            bmp::RowBytes(static_cast<std::uint64_t>(d.width), static_cast<unsigned>(fileBits)))) {}

  std::size_t RowBytes() const { return rowBytes_; }

  // File rows first .. first + count - 1 into out, padding zeroed. A large
  // run is split among a few threads: one core does not reach the memory's
  // speed, and threads cost more than they save below a few MiB each
  // (bench/NOTES.md).
  void Put(int first, int count, std::uint8_t* out) const {
    SplitWork(static_cast<std::size_t>(count), rowBytes_, kPutShare,
              [this, first, out](std::size_t run, std::size_t rows) {
                PutRun(first + static_cast<int>(run), static_cast<int>(rows),
                       out + run * rowBytes_);
              });
  }

 private:
  static constexpr std::size_t kPutShare = std::size_t{3} << 20;

  void PutRun(int first, int count, std::uint8_t* out) const {
    const auto width = static_cast<std::size_t>(d_.width);
    for (int i = 0; i < count; ++i, out += rowBytes_) {
      const std::uint8_t* row =
          d_.pixels->data() + static_cast<std::size_t>(d_.height - 1 - first - i) * d_.rowBytes;
      if (!convert_) {
        std::memcpy(out, row, rowBytes_);
        continue;
      }
      expand_.Expand(row, out, width, TPixelOrder::BGR);
      std::memset(out + 3 * width, 0, rowBytes_ - 3 * width);
    }
  }

  const BitmapData& d_;
  PixelRowExpander expand_;
  bool convert_;
  std::size_t rowBytes_;
};

}  // namespace

namespace {
// The size of the BMP file that SaveToStream writes of d.
std::uint64_t FileBytes(const BitmapData& d) {
  const bool convert = d.bitCount == 16 || d.bitCount == 32;
  const int fileBits = convert ? 24 : d.bitCount;
  const std::uint64_t imageBytes =
      bmp::RowBytes(static_cast<std::uint64_t>(d.width), static_cast<unsigned>(fileBits)) *
      static_cast<std::uint64_t>(d.height);
  return FileHeaders(d, fileBits, imageBytes).size() + imageBytes;
}
}  // namespace

void TBitmap::SaveToStream(TStream& stream) const {
  if (Empty()) return;
  const BitmapData& d = *data_;
  const bool convert = d.bitCount == 16 || d.bitCount == 32;
  const int fileBits = convert ? 24 : d.bitCount;
  const FileRows rows(*this, d, fileBits);
  const std::uint64_t imageBytes = rows.RowBytes() * static_cast<std::uint64_t>(d.height);
  const std::vector<std::uint8_t> header = FileHeaders(d, fileBits, imageBytes);
  const std::uint64_t fileSize = header.size() + imageBytes;

  // A stream held in memory (the JPEG component's BMP image) takes the
  // headers and rows straight into its own memory, where they belong. A file
  // gets the image in one write where idle memory is lent for the whole of
  // it (between captures, the snapshot's free segment), else in writes of
  // about 4 MiB. The first write carries the headers.
  if (std::uint8_t* place = stream.WriteInPlace(static_cast<std::int64_t>(fileSize))) {
    std::memcpy(place, header.data(), header.size());
    rows.Put(0, d.height, place + header.size());
    return;
  }
  stream.ReserveWrite(static_cast<std::int64_t>(fileSize));
  std::shared_ptr<PageBuffer> buffer = BorrowSpareMemory(static_cast<std::size_t>(fileSize));
  const auto height = static_cast<std::size_t>(d.height);
  const std::size_t chunkRows =
      buffer ? height : std::clamp<std::size_t>(kChunkBytes / rows.RowBytes(), 1, height);
  if (!buffer)
    buffer = std::make_shared<PageBuffer>(header.size() + chunkRows * rows.RowBytes(),
                                          Pages::kPopulated);
  std::uint8_t* chunk = buffer->data();
  std::memcpy(chunk, header.data(), header.size());
  std::size_t offset = header.size();
  for (int first = 0; first < d.height; first += static_cast<int>(chunkRows)) {
    const int count = std::min(static_cast<int>(chunkRows), d.height - first);
    rows.Put(first, count, chunk + offset);
    stream.WriteBuffer(chunk, offset + static_cast<std::size_t>(count) * rows.RowBytes());
    offset = 0;
  }
  // A file's last bytes may still wait to go out: their failure shows here.
  if (stream.WriteFailed()) throw EWriteError();
}

void TBitmap::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmReplace);
  try {
    SaveToStream(file);
    file.Commit();
  } catch (const EWriteError&) {
    // No room for the new file beside the earlier one: in its place, if
    // it fits there. The image's size is known before it is written.
    if (Empty() || !file.RewriteInPlace(static_cast<std::int64_t>(FileBytes(*data_)))) throw;
    SaveToStream(file);
    file.Commit();
  }
}

void TBitmap::LoadFromStream(TStream& stream) {
  BmpHeader header;
  ReadHeaders(stream, header);
  ReadMasks(stream, header);
  ReadPalette(stream, header);
  data_ = ReadRows(stream, header);
}

void TBitmap::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}
