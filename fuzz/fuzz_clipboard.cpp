// The import of images that other programs put on the clipboard. The first
// byte picks the format it arrived as (even: image/png, odd: image/bmp), the
// rest is the data. EInvalidGraphic is the clean refusal.

#include <cstddef>
#include <cstdint>

#include "platform/core/exceptions.h"
#include "platform/system/imageimport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char* format = data[0] % 2 == 0 ? "png" : "bmp";
  try {
    const TBitmap bitmap = DecodeForeignImage(data + 1, size - 1, format);
    if (bitmap.Empty() || (bitmap.BitCount() != 24 && bitmap.BitCount() != 32)) __builtin_trap();
    if (bitmap.Width() > kMaxImportSide || bitmap.Height() > kMaxImportSide) __builtin_trap();
  } catch (const EInvalidGraphic&) {
  } catch (const EOutOfMemory&) {
  }
  return 0;
}
