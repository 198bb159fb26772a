#pragma once
// BMP file images put together field by field, for the tests of every BMP
// reader (the bitmap's and the JPEG component's): the fields a plain writer
// would use unless a test sets them otherwise.

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct BmpSpec {
  std::uint16_t signature = 0x4D42;  // "BM"
  std::int32_t headerSize = 40;      // 12: the OS/2 core header
  std::int32_t width = 2;
  std::int32_t height = 2;
  unsigned planes = 1;
  unsigned bitCount = 24;
  std::int32_t compression = 0;
  std::int32_t xPels = 0, yPels = 0;
  std::int32_t clrUsed = 0;
  std::vector<std::uint32_t> colormap;  // 0x00RRGGBB, 3 or 4 bytes each by the header
  Bytes table;                          // bytes as given after the colormap (masks, say)
  std::size_t gap = 0;                  // 0xEE bytes between them and the pixels
  std::int64_t offBits = -1;            // as given; -1: where the pixels start
  std::int64_t offBitsAdjust = 0;       // added to that
  Bytes pixels;                         // rows bottom row first, already padded
  bool patternRows = false;             // full rows of a byte pattern instead of pixels
  std::size_t cut = 0;                  // bytes dropped from the end

  // Padded row length of the image as declared.
  std::size_t RowBytes() const {
    const std::int64_t w = width < 0 ? -static_cast<std::int64_t>(width) : width;
    return static_cast<std::size_t>((w * bitCount + 31) / 32 * 4);
  }
};

inline Bytes MakeBmp(const BmpSpec& s) {
  Bytes b;
  const auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::size_t entrySize = s.headerSize == 12 ? 3 : 4;
  const std::int64_t pixelsAt =
      14 + s.headerSize +
      static_cast<std::int64_t>(s.colormap.size() * entrySize + s.table.size() + s.gap) +
      s.offBitsAdjust;
  u16(s.signature);
  u32(0);  // file size, set at the end
  u32(0);
  u32(static_cast<std::uint32_t>(s.offBits < 0 ? pixelsAt : s.offBits));
  u32(static_cast<std::uint32_t>(s.headerSize));
  if (s.headerSize == 12) {
    u16(static_cast<std::uint32_t>(s.width));
    u16(static_cast<std::uint32_t>(s.height));
    u16(s.planes);
    u16(s.bitCount);
  } else if (s.headerSize >= 40) {
    u32(static_cast<std::uint32_t>(s.width));
    u32(static_cast<std::uint32_t>(s.height));
    u16(s.planes);
    u16(s.bitCount);
    u32(static_cast<std::uint32_t>(s.compression));
    u32(0);
    u32(static_cast<std::uint32_t>(s.xPels));
    u32(static_cast<std::uint32_t>(s.yPels));
    u32(static_cast<std::uint32_t>(s.clrUsed));
    u32(0);
    b.resize(14 + static_cast<std::size_t>(s.headerSize), 0);
  } else if (s.headerSize > 4) {
    b.resize(14 + static_cast<std::size_t>(s.headerSize), 0);
  }
  for (const std::uint32_t c : s.colormap) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c >> 16));
    if (entrySize == 4) b.push_back(0);
  }
  b.insert(b.end(), s.table.begin(), s.table.end());
  // A given offset past the headers is reached with zeros (within reason).
  if (s.offBits > static_cast<std::int64_t>(b.size()) && s.offBits < 4096)
    b.resize(static_cast<std::size_t>(s.offBits), 0);
  b.insert(b.end(), s.gap, 0xEE);
  if (s.patternRows) {
    const std::size_t rows =
        static_cast<std::size_t>(s.height < 0 ? -static_cast<std::int64_t>(s.height) : s.height);
    for (std::size_t i = 0; i < s.RowBytes() * rows && i < (std::size_t{1} << 20); ++i)
      b.push_back(static_cast<std::uint8_t>(i * 13 + 1));
  } else {
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  }
  b.resize(b.size() - s.cut);
  const std::uint32_t size = static_cast<std::uint32_t>(b.size());
  if (b.size() >= 6)
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}
