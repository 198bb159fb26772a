#pragma once
// Images that other programs hand over (the clipboard's PNG or BMP, the
// screenshot portal's PNG), checked before use.

#include <cstddef>

#include "platform/core/graphics.h"

// Largest image taken from another program: each side and the decoded size.
constexpr int kMaxImportSide = 16384;
constexpr std::size_t kMaxImportBytes = std::size_t{256} << 20;

// Decodes PNG or BMP data (format "png" or "bmp") into a 24-bit bitmap, or a
// 32-bit one when the image has an alpha channel. The declared size is
// checked before anything is decoded. Raises EInvalidGraphic for malformed
// data or an absurd size.
TBitmap DecodeForeignImage(const void* data, std::size_t size, const char* format);
