#pragma once
// Graphics objects of the class library: the bitmap with its palette, the
// picture that holds a graphic, and the BMP file image they read and write
// (bmpfile.cpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes.h"

class TStream;
class PageBuffer;
struct BitmapData;  // the pixel store, private to platform/core

// One palette entry, in the byte order of a BMP colour table.
struct TRGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
  bool operator==(const TRGBQuad&) const = default;
};

// Channel masks of 16- and 32-bit pixels (the pixel read as a little-endian
// 16- or 32-bit number). Defaults: 5-6-5 for 16 bits, 8-8-8 for 32 bits.
struct TBitFields {
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
  bool operator==(const TBitFields&) const = default;
};

class TGraphic : public TObject {
 public:
  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual std::unique_ptr<TGraphic> Clone() const = 0;
};

// A device-independent bitmap. Rows are held top row first, each RowBytes()
// long (the BMP row length: padded to a multiple of 4 bytes). Pixel layouts:
// 1 and 4 bits packed high bits first, 8 bits one palette index, 16 and 32
// bits little-endian numbers split by BitFields(), 24 bits blue, green, red.
// Copies share their pixels until one of them is changed (copy on write).
class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(const TBitmap& other);
  TBitmap& operator=(const TBitmap& other);
  ~TBitmap() override;

  bool Empty() const override;
  int Width() const override;
  int Height() const override;
  std::unique_ptr<TGraphic> Clone() const override;

  int BitCount() const;  // 1, 4, 8, 16, 24 or 32; 0 while empty
  std::size_t RowBytes() const;

  // New zeroed pixels of the given size and depth. Width or height 0 makes an
  // empty bitmap. Palette: 2, 16 or 256 zero entries for 1, 4 and 8 bits;
  // masks: the defaults of BitFields(). Raises EInvalidGraphic for another
  // depth or a negative size, EOutOfMemory for a size that cannot be held
  // (pixel buffers are limited to 2 GiB). A refusal leaves the bitmap as it was.
  void SetSize(int width, int height, int bitCount);

  // Pixels held elsewhere (a shared-memory screen image), used in place
  // instead of copied: Height() rows of RowBytes() each from pixels->data(),
  // which must hold that many bytes. Palette and masks as after SetSize.
  // Copies share them as usual, and the first write to one detaches it.
  void SetPixels(int width, int height, int bitCount, std::shared_ptr<PageBuffer> pixels);

  // Palette of a 1-, 4- or 8-bit bitmap: always exactly 2, 16 or 256 entries,
  // so every pixel value has one (SetPalette pads with zero entries and drops
  // any beyond); empty for the other depths.
  const std::vector<TRGBQuad>& Palette() const;
  void SetPalette(const std::vector<TRGBQuad>& palette);

  const TBitFields& BitFields() const;
  void SetBitFields(const TBitFields& fields);

  // Row y, 0 the top row; EInvalidGraphic outside 0..Height()-1. The writing
  // variant detaches shared pixels first: read through a const bitmap
  // (std::as_const) to keep a copy shared.
  const std::uint8_t* ScanLine(int y) const;
  std::uint8_t* ScanLine(int y);

  // Identity and sharing of the pixel buffer: how many bitmaps share it now
  // (the snapshot reuses a buffer only once nobody else holds it).
  const void* PixelBuffer() const;
  long PixelUseCount() const;

  void Assign(const TBitmap& source) { *this = source; }
  // Drops the image: the bitmap becomes empty.
  void Clear();

  // The BMP file image: 14-byte file header, 40-byte information header,
  // colour table (2, 16 or 256 entries for 1, 4 and 8 bits), rows bottom row
  // first padded to 4 bytes; 16 and 32 bits are written as 24; resolution and
  // colour counts 0. An empty bitmap writes no bytes.
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;
  // Reads an uncompressed BMP of 1, 4, 8, 24 or 32 bits (also 16: 5-5-5, or
  // contiguous masks with BI_BITFIELDS at 16 and 32 bits), bottom-up or
  // top-down, from the stream's current position; header sizes 12, 40, 52,
  // 56, 64, 108 and 124. Anything else, or malformed data, raises
  // EInvalidGraphic "Bitmap image is not valid: <reason>" and leaves the
  // bitmap as it was. Sizes are checked against the bytes in the stream
  // before anything is allocated. The stream is left after the pixel rows.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);

 private:
  std::shared_ptr<BitmapData> data_;
  void Detach();
};

// Holds one graphic (or none). Bitmap() hands out the bitmap, replacing an
// absent graphic or one of another kind by a new empty bitmap.
class TPicture : public TObject {
 public:
  TPicture();
  ~TPicture() override;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  TGraphic* Graphic() const { return graphic_.get(); }
  // Takes a copy of the graphic; nullptr empties the picture.
  void SetGraphic(const TGraphic* graphic);
  TBitmap& Bitmap();
  // Takes a copy of the bitmap (sharing its pixels until one side changes).
  void SetBitmap(const TBitmap& bitmap);
  void Clear() { SetGraphic(nullptr); }
  bool Empty() const { return !graphic_ || graphic_->Empty(); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

  // Called after every change of the graphic made through the picture.
  std::function<void()> OnChange;
  // Announces a change made to the graphic directly (through Bitmap()).
  void Changed();

 private:
  std::unique_ptr<TGraphic> graphic_;
};
