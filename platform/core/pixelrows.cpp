#include "platform/core/pixelrows.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXELROWS_SSSE3 1
#endif

namespace {

void DropFourthBytePlain(const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
                         std::size_t pixels) {
  for (; pixels > 0; --pixels, in += 4, out += 3) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
}

#ifdef PIXELROWS_SSSE3

// The baseline x86-64 processor has no byte shuffle; every one since 2006 has.
bool HasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

// Four pixels per shuffle, 12 bytes out; the 4 bytes stored beyond them are
// overwritten by the next step.
__attribute__((target("ssse3"))) void DropFourthByteSsse3(const std::uint8_t* in, std::uint8_t* out,
                                                          std::size_t pixels) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (; pixels >= 6; pixels -= 4, in += 16, out += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
  }
  DropFourthBytePlain(in, out, pixels);
}

#endif

}  // namespace

void DropFourthByte(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
#ifdef PIXELROWS_SSSE3
  if (HasSsse3()) return DropFourthByteSsse3(in, out, pixels);
#endif
  DropFourthBytePlain(in, out, pixels);
}

// ---- PixelRowExpander --------------------------------------------------------

void PixelRowExpander::Channel::Set(std::uint32_t m) {
  mask = m;
  if (m == 0) return;
  while (((m >> shift) & 1u) == 0) ++shift;
  while (shift + width < 32 && ((m >> (shift + width)) & 1u) != 0) ++width;
  if (width >= 8) return;
  for (std::uint32_t v = 0; v < (1u << width); ++v) {
    std::uint32_t out = 0;
    int bits = 0;
    while (bits < 8) {
      out = (out << width) | v;
      bits += width;
    }
    scaled[v] = static_cast<std::uint8_t>(out >> (bits - 8));
  }
}

PixelRowExpander::PixelRowExpander(const TBitmap& bitmap)
    : PixelRowExpander(bitmap.BitCount(), bitmap.BitFields(), bitmap.Palette()) {}

PixelRowExpander::PixelRowExpander(int bitCount, const TBitFields& fields,
                                   const std::vector<TRGBQuad>& palette)
    : bitCount_(bitCount),
      plain32_(bitCount == 32 && fields == TBitFields{0x00FF0000, 0x0000FF00, 0x000000FF}) {
  red_.Set(fields.red);
  green_.Set(fields.green);
  blue_.Set(fields.blue);
  if (bitCount >= 1 && bitCount <= 8) {
    palette_.assign(palette.begin(),
                    palette.begin() + std::min(palette.size(), std::size_t{1} << bitCount));
    palette_.resize(std::size_t{1} << bitCount);
  }
}

void PixelRowExpander::Expand(const std::uint8_t* row, std::uint8_t* out, std::size_t pixels,
                              TPixelOrder order) const {
  if (order == TPixelOrder::BGR) {
    if (plain32_) return DropFourthByte(row, out, pixels);
    return ExpandTo<3>(row, out, pixels);
  }
  ExpandTo<4>(row, out, pixels);
}

template <std::size_t Step>
void PixelRowExpander::ExpandTo(const std::uint8_t* row, std::uint8_t* out,
                                std::size_t pixels) const {
  auto put = [&out](std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    out[0] = b;
    out[1] = g;
    out[2] = r;
    if constexpr (Step == 4) out[3] = 0xFF;
    out += Step;
  };
  switch (bitCount_) {
    case 1:
    case 4:
    case 8: {
      const unsigned bits = static_cast<unsigned>(bitCount_);
      const unsigned perByte = 8 / bits;
      const unsigned valueMask = (1u << bits) - 1;
      for (std::size_t x = 0; x < pixels; ++x) {
        const unsigned shift = 8 - bits * (static_cast<unsigned>(x % perByte) + 1);
        const TRGBQuad& c = palette_[(row[x / perByte] >> shift) & valueMask];
        put(c.rgbBlue, c.rgbGreen, c.rgbRed);
      }
      return;
    }
    case 16:
      for (std::size_t x = 0; x < pixels; ++x, row += 2) {
        const std::uint32_t v = row[0] | static_cast<std::uint32_t>(row[1]) << 8;
        put(blue_(v), green_(v), red_(v));
      }
      return;
    case 24:
      for (std::size_t x = 0; x < pixels; ++x, row += 3) put(row[0], row[1], row[2]);
      return;
    case 32:
      if (plain32_) {
        for (std::size_t x = 0; x < pixels; ++x, row += 4) put(row[0], row[1], row[2]);
        return;
      }
      for (std::size_t x = 0; x < pixels; ++x, row += 4) {
        const std::uint32_t v = row[0] | static_cast<std::uint32_t>(row[1]) << 8 |
                                static_cast<std::uint32_t>(row[2]) << 16 |
                                static_cast<std::uint32_t>(row[3]) << 24;
        put(blue_(v), green_(v), red_(v));
      }
      return;
    default:
      return;
  }
}
