/*
 * Decides which wl_shm formats a snapshot can take and brings their pixels into the bitmap's blue,
 * green, red byte order. CopyFrame looks up the channel shifts once per frame, then copies whole
 * rows or converts pixel by pixel. Nothing is kept between calls.
 */
#include "frame.h"

#include <wayland-client-protocol.h>

#include <cstring>

#include "platform/core/graphics.h"

namespace wlr {
namespace {

// Where a format keeps its channels in a little-endian 32-bit word.
struct Channels {
  unsigned red, blue;  // shift of the channel; green lies between them
  unsigned bits;       // 8 or 10
};

Channels ChannelsOf(std::uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
      return {0, 16, 8};
    case WL_SHM_FORMAT_XRGB2101010:
    case WL_SHM_FORMAT_ARGB2101010:
      return {20, 0, 10};
    case WL_SHM_FORMAT_XBGR2101010:
    case WL_SHM_FORMAT_ABGR2101010:
      return {0, 20, 10};
    default:
      // Unlisted formats land here too, so one added to UsableFormat needs its own case unless it
      // shares these shifts.
      return {16, 0, 8};  // XRGB8888, ARGB8888
  }
}

}  // namespace

bool UsableFormat(std::uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XRGB2101010:
    case WL_SHM_FORMAT_ARGB2101010:
    case WL_SHM_FORMAT_XBGR2101010:
    case WL_SHM_FORMAT_ABGR2101010:
      return true;
    default:
      return false;
  }
}

bool BitmapLayout(const ShmFrame& frame) {
  // A width of 1920 needs a stride of exactly 7680; the 64-bit product cannot wrap.
  return (frame.format == WL_SHM_FORMAT_XRGB8888 || frame.format == WL_SHM_FORMAT_ARGB8888) &&
         !frame.yInverted && frame.stride == std::uint64_t{frame.width} * 4;
}

void CopyFrame(const ShmFrame& frame, const std::uint8_t* pixels, TBitmap& bitmap, int left,
               int top) {
  const Channels c = ChannelsOf(frame.format);
  // Green sits just above the lowest channel, so its shift equals the channel width.
  const unsigned green = c.bits, drop = c.bits - 8;
  const int height = static_cast<int>(frame.height);
  for (int y = 0; y < height; ++y) {
    // At height 1080, an inverted frame's output row 0 comes from row 1079.
    const int from = frame.yInverted ? height - 1 - y : y;
    const std::uint8_t* in = pixels + static_cast<std::size_t>(from) * frame.stride;
    std::uint8_t* out = bitmap.ScanLine(top + y) + static_cast<std::size_t>(left) * 4;
    if (c.red == 16 && c.bits == 8) {
      std::memcpy(out, in, std::size_t{frame.width} * 4);
      continue;
    }
    for (std::uint32_t x = 0; x < frame.width; ++x, in += 4, out += 4) {
      std::uint32_t word;
      std::memcpy(&word, in, 4);
      // In XBGR2101010 blue shifts by 20 + 2 = 22; the cast cuts off the bits above its top 8.
      out[0] = static_cast<std::uint8_t>(word >> (c.blue + drop));
      out[1] = static_cast<std::uint8_t>(word >> (green + drop));
      out[2] = static_cast<std::uint8_t>(word >> (c.red + drop));
      out[3] = 0;
    }
  }
}

}  // namespace wlr
