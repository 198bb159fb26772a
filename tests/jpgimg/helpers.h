#pragma once
// Shared fixtures of the component's tests: BMP images built byte by byte,
// recording streams, JPEG data made with the library directly, and a guarded
// run of test code inside a JPEG object.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "JpgImg/jpegerror.h"
#include "platform/core/graphics.h"
#include "platform/core/streams.h"
#include "tests/bmpbuilder.h"

// Little-endian byte builder.
struct ByteWriter {
  Bytes bytes;
  ByteWriter& u8(unsigned v);
  ByteWriter& u16(unsigned v);
  ByteWriter& u32(std::uint32_t v);
  ByteWriter& fill(std::size_t count, std::uint8_t value = 0);
  ByteWriter& append(const Bytes& more);
};

// Records every Read and Write count; Write may be made short or throwing.
class RecordingStream : public TMemoryStream {
 public:
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  // Every byte passes through Read and Write.
  std::uint8_t* DirectMemory() override { return nullptr; }
  std::vector<std::size_t> reads, writes;
  std::size_t shortWriteAt = SIZE_MAX;  // the write with this index moves 1 byte less
  bool throwOnWrite = false;
};

class TestStreamFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "test stream failure"; }
};

// Runs body inside a guarded call with a fresh compression or decompression
// object (created, with the component's error manager). Returns the failure
// text, or "" when body finished.
std::string RunCompress(const std::function<void(j_compress_ptr)>& body);
std::string RunDecompress(const std::function<void(j_decompress_ptr)>& body);

// JPEG data compressed by the library from memory.
struct RawImage {
  int width = 0, height = 0, components = 3;
  J_COLOR_SPACE colorSpace = JCS_RGB;
  Bytes samples;  // rows top first, components interleaved
};
RawImage PhotoLike(int width, int height, int components = 3);
struct CompressOptions {
  int quality = 75;
  bool progressive = false;
  bool grayscale = false;
  bool optimize = false;
  J_DCT_METHOD dct = JDCT_ISLOW;
  int densityUnit = 0, xDensity = 1, yDensity = 1;
};
Bytes CompressRaw(const RawImage& image, const CompressOptions& options = {});

// A progressive greyscale JPEG of a flat mid-grey image in the given number
// of scans: the DC scan, then the same AC scan again and again (each AC scan
// is a few bytes of end-of-band runs, so the file stays small).
Bytes ManyScanJpeg(int width, int height, int scans);

// The BMP the writer makes when decoding jpeg; setup may change the output
// parameters after jpeg_read_header. Throws EJPEGException on failure.
// after runs once the writer has finished. The BMP goes to out when given.
Bytes DecodeWithWriter(const Bytes& jpeg, const std::function<void(j_decompress_ptr)>& setup = {},
                       const std::function<void(j_decompress_ptr)>& after = {},
                       TMemoryStream* out = nullptr);

// A bitmap filled with smooth colours and some noise (24 or 8 bits).
TBitmap PhotoBitmap(int width, int height, int bitCount = 24);

Bytes StreamBytes(TMemoryStream& stream);
void WriteFile(const std::string& name, const Bytes& bytes);
Bytes ReadFile(const std::string& name);
// The calling test's scratch folder, emptied at its first use.
std::string ScratchDir();

std::uint32_t Get32(const Bytes& b, std::size_t at);
std::uint16_t Get16(const Bytes& b, std::size_t at);
