#include "platform/core/pixelrows.h"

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
