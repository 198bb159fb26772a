#pragma once
// Conversions of pixel rows to 8 bits per channel. They run on whole screen
// images, so they use the processor's byte shuffles where it has them. Input
// and output never overlap.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/graphics.h"

// Four-byte pixels to three-byte pixels: each fourth byte is dropped.
void DropFourthByte(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);

// Byte order of expanded pixels: blue, green, red (a 24-bit BMP row), or
// blue, green, red, 255 (one little-endian 0xFFRRGGBB word per pixel).
enum class TPixelOrder { BGR, BGRX };

// Turns rows of a bitmap of any depth into 8-bit blue, green, red. Palette
// depths look their indices up; 16- and 32-bit pixels are split by the masks,
// a channel narrower than 8 bits repeating its bits downwards (bit
// replication: 5-bit 16 is 132, full scale stays 255) and a wider one keeping
// its top 8 bits. A zero mask gives 0; a palette index without an entry gives
// black. Every place that shows, prints, offers or saves a bitmap's colours
// uses this, so they all agree.
class PixelRowExpander {
 public:
  explicit PixelRowExpander(const TBitmap& bitmap);
  PixelRowExpander(int bitCount, const TBitFields& fields, const std::vector<TRGBQuad>& palette);

  // The first pixels of one row (ScanLine layout) into out: 3 or 4 bytes per
  // pixel by order.
  void Expand(const std::uint8_t* row, std::uint8_t* out, std::size_t pixels,
              TPixelOrder order) const;

 private:
  template <std::size_t Step>
  void ExpandTo(const std::uint8_t* row, std::uint8_t* out, std::size_t pixels) const;

  // One channel of a 16- or 32-bit pixel.
  struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int width = 0;
    std::uint8_t scaled[128] = {};  // by value, for widths below 8
    void Set(std::uint32_t m);
    std::uint8_t operator()(std::uint32_t pixel) const {
      const std::uint32_t v = (pixel & mask) >> shift;
      if (width >= 8) return static_cast<std::uint8_t>(v >> (width - 8));
      return scaled[v];  // width 0 (no mask) gives v = 0 and entry 0 = 0
    }
  };

  int bitCount_;
  bool plain32_;  // 32 bits holding blue, green, red in their first three bytes
  bool rgb565_;   // 16 bits of 5-6-5
  bool rgb555_;   // 16 bits of 5-5-5
  Channel red_, green_, blue_;
  std::vector<TRGBQuad> palette_;  // 2, 16 or 256 entries at palette depths
};
