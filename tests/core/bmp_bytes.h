/*
 * Carries bitmaps out to byte vectors and such vectors back into streams ready to load, and reads
 * or appends little-endian fields in them.
 */
#pragma once
// Helpers for tests that look at BMP file images byte by byte.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/graphics.h"
#include "platform/core/streams.h"
#include "tests/bmpbuilder.h"

inline std::uint32_t U16(const Bytes& b, std::size_t at) {
  // at() throws past the end, so a short image fails the test instead of reading stray memory.
  return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8);
}
inline std::uint32_t U32(const Bytes& b, std::size_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}
inline void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v);
  Put16(b, v >> 16);
}

inline Bytes SaveBytes(const TBitmap& bitmap) {
  TMemoryStream s;
  bitmap.SaveToStream(s);
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Returns the caller's stream, rewound, so it must outlive the pointer.
inline TMemoryStream* StreamOf(const Bytes& bytes, TMemoryStream& s) {
  s.Clear();
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), bytes.size());
  s.SetPosition(0);
  return &s;
}
