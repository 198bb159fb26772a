#pragma once
// The BMP format's two headers with named fields: the 14-byte file header
// and the information header in its sizes (12: the old core header, whose
// size fields are 16 bits; 40 and its extensions 52 and 56 with colour masks,
// 108 and 124 with colour-space data; 64: the 40-byte layout plus fields of
// its own). Decoding and encoding are pure: they move bytes to fields and
// back and judge nothing, so that each reader keeps its own checks.

#include <cstddef>
#include <cstdint>

namespace bmp {

// Little-endian fields.
inline std::uint32_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t Get32(const std::uint8_t* p) {
  return Get16(p) | Get16(p + 2) << 16;
}
inline void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Bytes of one stored row of pixels: whole 32-bit words.
constexpr std::uint64_t RowBytes(std::uint64_t width, unsigned bitCount) {
  return (width * bitCount + 31) / 32 * 4;
}

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;
// The three masks that follow a 40-byte header with BI_BITFIELDS.
constexpr std::size_t kMaskBytes = 12;

constexpr std::uint16_t kSignature = 0x4D42;  // "BM"
constexpr std::uint32_t kRGB = 0;             // compression: none
constexpr std::uint32_t kBitFields = 3;       // compression: masks

struct FileHeader {
  std::uint16_t type = kSignature;
  std::uint32_t fileSize = 0;  // 0 where the file is too large for the field
  std::uint32_t offBits = 0;   // the pixel rows, from the file header's start
  bool operator==(const FileHeader&) const = default;
};

struct InfoHeader {
  std::uint32_t size = kInfoHeaderSize;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored top row first
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = kRGB;
  std::uint32_t imageSize = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrUsed = 0;  // colour-table entries (0: all of the depth)
  std::uint32_t clrImportant = 0;
  // In the headers of 52 bytes and more, except the 64-byte one; after a
  // 40-byte header they follow it (DecodeMasks).
  std::uint32_t redMask = 0;
  std::uint32_t greenMask = 0;
  std::uint32_t blueMask = 0;
  std::uint32_t alphaMask = 0;  // from 56 bytes on
  bool operator==(const InfoHeader&) const = default;
};

// The file header from its 14 bytes.
FileHeader DecodeFileHeader(const std::uint8_t* bytes);
// The file header into 14 bytes.
void EncodeFileHeader(const FileHeader& header, std::uint8_t* bytes);

// The information header from the count bytes at hand, its size field
// first: the core layout when the size is 12, the 40-byte layout and its
// extensions for any other size. A field that lies beyond count bytes stays
// 0; the masks are read only at the sizes that carry them.
InfoHeader DecodeInfoHeader(const std::uint8_t* bytes, std::size_t count);
// The masks that follow a 40-byte header, from their 12 bytes.
void DecodeMasks(const std::uint8_t* bytes, InfoHeader& header);
// The information header into header.size bytes (at most 124) in the layout
// DecodeInfoHeader reads; bytes the fields do not cover are 0.
void EncodeInfoHeader(const InfoHeader& header, std::uint8_t* bytes);

}  // namespace bmp
