#pragma once
// The bitmap's pixel store and the depth rules shared by the bitmap
// (graphics.cpp) and its BMP file image (bmpfile.cpp). Private to
// platform/core.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/graphics.h"
#include "platform/core/pagebuffer.h"

struct BitmapData {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  std::size_t rowBytes = 0;
  // Shared between copies until one of them writes.
  std::shared_ptr<PageBuffer> pixels;
  std::vector<TRGBQuad> palette;
  TBitFields fields;
};

namespace bitmapdata {

// Largest pixel buffer a bitmap may hold: far above any screen (a 16K x 16K
// 32-bit image is 1 GiB), far below what would exhaust the address space.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 31;

// 1, 4, 8, 16, 24 or 32.
bool ValidDepth(int bitCount);

// Colour-table entries of a depth: 2, 16 or 256 up to 8 bits, else 0.
std::size_t PaletteSize(int bitCount);

// Masks of a new bitmap: 5-6-5 at 16 bits, 8-8-8 at 32, none otherwise.
TBitFields DefaultFields(int bitCount);

// Zero-filled pixels; EOutOfMemory beyond kMaxPixelBytes or when the system
// refuses them.
std::shared_ptr<PageBuffer> NewPixels(std::uint64_t bytes);

}  // namespace bitmapdata
