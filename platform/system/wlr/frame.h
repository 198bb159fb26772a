#pragma once
// A wlroots compositor's copy of one output in shared memory (a wl_shm
// buffer) and its pixels in the snapshot's bitmap.

#include <cstdint>

class TBitmap;

namespace wlr {

// What the compositor announces of the buffer it fills.
struct ShmFrame {
  std::uint32_t format = 0;  // a wl_shm format
  std::uint32_t width = 0, height = 0;
  std::uint32_t stride = 0;  // bytes from one row to the next
  bool yInverted = false;    // the buffer's first row is the output's last
};

// True for the formats whose pixels the bitmap takes: XRGB8888, ARGB8888,
// XBGR8888, ABGR8888 and their 10-bit forms (XRGB2101010 and so on).
bool UsableFormat(std::uint32_t format);

// True when a 32-bit bitmap (blue, green, red, one more byte per pixel, top
// row first) can read the buffer's bytes where they are.
bool BitmapLayout(const ShmFrame& frame);

// The buffer's pixels into the 32-bit bitmap with the left top corner at
// (left, top), which the bitmap holds whole: 8 bits a channel (the 10-bit
// forms keep their top 8), the alpha channel dropped, the rows put right
// side up when the frame is y-inverted. frame.format is a usable one.
void CopyFrame(const ShmFrame& frame, const std::uint8_t* pixels, TBitmap& bitmap, int left,
               int top);

}  // namespace wlr
