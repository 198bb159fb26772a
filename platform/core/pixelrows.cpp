/*
 * Turns rows of bitmap pixels into three or four bytes per pixel, blue first. The constructor does
 * the slow work once: it measures the channel masks, fills the widening tables, sizes the palette
 * and notes which layouts have a shortcut. Expand then uses byte shuffles where layout, byte order
 * and processor allow, and ExpandTo, one pixel at a time, for what remains. Both ways must give
 * the same bytes, as one row can be split between them.
 */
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
  // Each step stores 16 bytes though only 12 count, so there must be room for 16. Six pixels left
  // mean 18 bytes of room, five only 15, hence the bound of 6 and not 4. After a step at least two
  // pixels remain for the plain loop, and their 6 bytes cover the 4 surplus ones.
  for (; pixels >= 6; pixels -= 4, in += 16, out += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
  }
  DropFourthBytePlain(in, out, pixels);
}

// Eight 16-bit pixels of 5-6-5 (or 5-5-5) per step, 24 bytes out, each
// channel widened by repeating its top bits (the same values as the
// expander's tables); the rest through the tables.
__attribute__((target("ssse3"))) std::size_t SixteenToBgrSsse3(const std::uint8_t* in,
                                                               std::uint8_t* out,
                                                               std::size_t pixels, bool green6) {
  const __m128i five = _mm_set1_epi16(0x1F);
  const __m128i six = _mm_set1_epi16(0x3F);
  // Byte k of the 24 out: pixel k / 3, channel k % 3; blue and green come
  // from the pairs (blue, green) of pixel p at 2p, 2p + 1, red from byte p.
  const __m128i pairsLow = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
  const __m128i redLow = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i pairsHigh =
      _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i redHigh =
      _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  std::size_t done = 0;
  for (; done + 8 <= pixels; done += 8, in += 16, out += 24) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b5 = _mm_and_si128(v, five);
    const __m128i b = _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2));
    __m128i g, r5;
    if (green6) {
      const __m128i g6 = _mm_and_si128(_mm_srli_epi16(v, 5), six);
      // Six bits need other shifts than five: 32 becomes 128 | 2 = 130.
      g = _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4));
      // Red is the top field here, so the shift alone isolates it; in 5-5-5, bit 15 is left over
      // and has to be masked off.
      r5 = _mm_srli_epi16(v, 11);
    } else {
      const __m128i g5 = _mm_and_si128(_mm_srli_epi16(v, 5), five);
      g = _mm_or_si128(_mm_slli_epi16(g5, 3), _mm_srli_epi16(g5, 2));
      r5 = _mm_and_si128(_mm_srli_epi16(v, 10), five);
    }
    const __m128i r = _mm_or_si128(_mm_slli_epi16(r5, 3), _mm_srli_epi16(r5, 2));
    const __m128i zero = _mm_setzero_si128();
    // No lane exceeds 255, so the saturating pack just drops the zero high bytes.
    const __m128i pairs = _mm_unpacklo_epi8(_mm_packus_epi16(b, zero), _mm_packus_epi16(g, zero));
    const __m128i reds = _mm_packus_epi16(r, zero);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_or_si128(_mm_shuffle_epi8(pairs, pairsLow), _mm_shuffle_epi8(reds, redLow)));
    // 16 and 8 bytes make exactly 24, so a step never writes past its own eight pixels and the
    // loop can run up to the last full eight.
    _mm_storel_epi64(
        reinterpret_cast<__m128i*>(out + 16),
        _mm_or_si128(_mm_shuffle_epi8(pairs, pairsHigh), _mm_shuffle_epi8(reds, redHigh)));
  }
  return done;
}

#endif

}  // namespace

void DropFourthByte(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
#ifdef PIXELROWS_SSSE3
  // The shuffle function is compiled for SSSE3 whatever the rest of the build targets, so calling
  // it without this check would stop an older processor with an illegal instruction.
  if (HasSsse3()) return DropFourthByteSsse3(in, out, pixels);
#endif
  DropFourthBytePlain(in, out, pixels);
}

// ---- PixelRowExpander --------------------------------------------------------

void PixelRowExpander::Channel::Set(std::uint32_t m) {
  // Shift and width are counted up from their zero defaults, so this expects a channel not set
  // before. Mask 0x07E0 gives shift 5 and width 6.
  mask = m;
  // Width 0 and the zeroed table make the channel read 0. The search below also needs a set bit to
  // stop at.
  if (m == 0) return;
  while (((m >> shift) & 1u) == 0) ++shift;
  while (shift + width < 32 && ((m >> (shift + width)) & 1u) != 0) ++width;
  // Wide channels need no table: the call operator shifts them down to their top 8 bits.
  if (width >= 8) return;
  for (std::uint32_t v = 0; v < (1u << width); ++v) {
    std::uint32_t out = 0;
    int bits = 0;
    // Repeats v until at least 8 bits are there, then keeps the top 8: 5-bit 16 becomes 528 in 10
    // bits, and 528 >> 2 = 132.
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
      plain32_(bitCount == 32 && fields == TBitFields{0x00FF0000, 0x0000FF00, 0x000000FF}),
      rgb565_(bitCount == 16 && fields == TBitFields{0xF800, 0x07E0, 0x001F}),
      rgb555_(bitCount == 16 && fields == TBitFields{0x7C00, 0x03E0, 0x001F}) {
  red_.Set(fields.red);
  green_.Set(fields.green);
  blue_.Set(fields.blue);
  if (bitCount >= 1 && bitCount <= 8) {
    // Cut or padded to one entry per possible index, so that ExpandTo can look up whatever index a
    // row holds without a range check.
    palette_.assign(palette.begin(),
                    palette.begin() + std::min(palette.size(), std::size_t{1} << bitCount));
    palette_.resize(std::size_t{1} << bitCount);
  }
}

void PixelRowExpander::Expand(const std::uint8_t* row, std::uint8_t* out, std::size_t pixels,
                              TPixelOrder order) const {
  if (order == TPixelOrder::BGR) {
    if (plain32_) return DropFourthByte(row, out, pixels);
#ifdef PIXELROWS_SSSE3
    if ((rgb565_ || rgb555_) && HasSsse3()) {
      const std::size_t done = SixteenToBgrSsse3(row, out, pixels, rgb565_);
      // Of 21 pixels the shuffles do 16; the other 5 start at row + 32 and out + 48.
      return ExpandTo<3>(row + 2 * done, out + 3 * done, pixels - done);
    }
#endif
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
        // The leftmost pixel sits in the highest bits: at 4 bits, pixel 2 is byte 1 shifted by 4
        // and pixel 3 the same byte shifted by 0.
        const unsigned shift = 8 - bits * (static_cast<unsigned>(x % perByte) + 1);
        const TRGBQuad& c = palette_[(row[x / perByte] >> shift) & valueMask];
        put(c.rgbBlue, c.rgbGreen, c.rgbRed);
      }
      return;
    }
    case 16:
      for (std::size_t x = 0; x < pixels; ++x, row += 2) {
        // Put together byte by byte, so row needs no alignment and the processor's own byte order
        // does not matter.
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
