/*
 * Converts BMP headers between raw bytes and structs through fixed byte offsets, so neither struct
 * padding nor the machine's byte order matters. Decoding an information header goes through a
 * bounds-checked reader, whereas the file header and the separate masks are read directly and need
 * their full 14 and 12 bytes. The size field picks the layout in both directions, and one shared
 * test decides whether masks belong to it.
 */
#include "platform/core/bmpformat.h"

#include <algorithm>
#include <cstring>

namespace bmp {

namespace {

// Whether the 40-byte layout's extension at this size carries the masks.
bool HasMasks(std::uint32_t size) {
  // The 64-byte header is long enough but has other fields from offset 40 on, so reading masks
  // there would give nonsense.
  return size >= 52 && size != kOs2HeaderSize;
}

// Reads the fields of a header that lie within the bytes at hand.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* bytes, std::size_t count) : bytes_(bytes), count_(count) {}
  // A field counts only if it fits whole: with 54 bytes at hand, U32(50) is read and U32(52) gives
  // 0.
  std::uint32_t U16(std::size_t at) const { return at + 2 <= count_ ? Get16(bytes_ + at) : 0; }
  std::uint32_t U32(std::size_t at) const { return at + 4 <= count_ ? Get32(bytes_ + at) : 0; }
  std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }

 private:
  const std::uint8_t* bytes_;
  std::size_t count_;
};

}  // namespace

FileHeader DecodeFileHeader(const std::uint8_t* bytes) {
  FileHeader h;
  h.type = static_cast<std::uint16_t>(Get16(bytes));
  h.fileSize = Get32(bytes + 2);
  h.offBits = Get32(bytes + 10);
  return h;
}

void EncodeFileHeader(const FileHeader& header, std::uint8_t* bytes) {
  // Clears bytes 6 to 9, which no field below covers.
  std::memset(bytes, 0, kFileHeaderSize);
  Put16(bytes, header.type);
  Put32(bytes + 2, header.fileSize);
  Put32(bytes + 10, header.offBits);
}

InfoHeader DecodeInfoHeader(const std::uint8_t* bytes, std::size_t count) {
  const FieldReader in(bytes, count);
  InfoHeader h;
  h.size = in.U32(0);
  if (h.size == kCoreHeaderSize) {
    // Zero-extended from 16 bits, so 0xFFFF becomes 65535 and a core height is never negative.
    // Compression and the masks keep their defaults.
    h.width = static_cast<std::int32_t>(in.U16(4));
    h.height = static_cast<std::int32_t>(in.U16(6));
    h.planes = static_cast<std::uint16_t>(in.U16(8));
    h.bitCount = static_cast<std::uint16_t>(in.U16(10));
    return h;
  }
  h.width = in.I32(4);
  h.height = in.I32(8);
  h.planes = static_cast<std::uint16_t>(in.U16(12));
  h.bitCount = static_cast<std::uint16_t>(in.U16(14));
  h.compression = in.U32(16);
  h.imageSize = in.U32(20);
  h.xPelsPerMeter = in.I32(24);
  h.yPelsPerMeter = in.I32(28);
  h.clrUsed = in.U32(32);
  h.clrImportant = in.U32(36);
  if (HasMasks(h.size)) {
    h.redMask = in.U32(40);
    h.greenMask = in.U32(44);
    h.blueMask = in.U32(48);
    // The alpha mask ends at byte 56, so a 52-byte header stops after blue.
    if (h.size >= 56) h.alphaMask = in.U32(52);
  }
  return h;
}

void DecodeMasks(const std::uint8_t* bytes, InfoHeader& header) {
  header.redMask = Get32(bytes);
  header.greenMask = Get32(bytes + 4);
  header.blueMask = Get32(bytes + 8);
}

void EncodeInfoHeader(const InfoHeader& header, std::uint8_t* out) {
  // Laid out in full, then cut to the header's size.
  std::uint8_t bytes[kV5HeaderSize] = {};
  // The caller's buffer must hold this many bytes. At size 52 the copy ends after the blue mask;
  // at 108, bytes 56 to 107 go out as zeros.
  const std::size_t size = std::min<std::size_t>(header.size, sizeof bytes);
  Put32(bytes, header.size);
  if (header.size == kCoreHeaderSize) {
    Put16(bytes + 4, static_cast<std::uint32_t>(header.width));
    Put16(bytes + 6, static_cast<std::uint32_t>(header.height));
    Put16(bytes + 8, header.planes);
    Put16(bytes + 10, header.bitCount);
    std::memcpy(out, bytes, size);
    return;
  }
  Put32(bytes + 4, static_cast<std::uint32_t>(header.width));
  Put32(bytes + 8, static_cast<std::uint32_t>(header.height));
  Put16(bytes + 12, header.planes);
  Put16(bytes + 14, header.bitCount);
  Put32(bytes + 16, header.compression);
  Put32(bytes + 20, header.imageSize);
  Put32(bytes + 24, static_cast<std::uint32_t>(header.xPelsPerMeter));
  Put32(bytes + 28, static_cast<std::uint32_t>(header.yPelsPerMeter));
  Put32(bytes + 32, header.clrUsed);
  Put32(bytes + 36, header.clrImportant);
  if (HasMasks(header.size)) {
    Put32(bytes + 40, header.redMask);
    Put32(bytes + 44, header.greenMask);
    Put32(bytes + 48, header.blueMask);
    if (header.size >= 56) Put32(bytes + 52, header.alphaMask);
  }
  std::memcpy(out, bytes, size);
}

}  // namespace bmp
