/*
 * Makes input for the tests and gives them guarded access to the JPEG library. Sample pixels come
 * from a fixed formula and go through the library's compressor, while files with very many scans
 * are written marker by marker. Library calls run inside an object that is created, used and
 * destroyed in one place, with failures returned as text and foreign exceptions thrown on after
 * the cleanup. The scratch folder is the one state kept between calls: it changes with the running
 * test.
 */
#include "helpers.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "JpgImg/JpgImg.h"
#include "JpgImg/bmpwriter.h"
#include "JpgImg/streamio.h"
#include "tests/tempdir.h"

ByteWriter& ByteWriter::u8(unsigned v) {
  bytes.push_back(static_cast<std::uint8_t>(v));
  return *this;
}
// Low byte first: 0x1234 is stored as 34 12. Bits above the sixteenth are dropped.
ByteWriter& ByteWriter::u16(unsigned v) {
  return u8(v & 0xFF).u8(v >> 8 & 0xFF);
}
ByteWriter& ByteWriter::u32(std::uint32_t v) {
  return u16(v & 0xFFFF).u16(v >> 16);
}
ByteWriter& ByteWriter::fill(std::size_t count, std::uint8_t value) {
  bytes.insert(bytes.end(), count, value);
  return *this;
}
ByteWriter& ByteWriter::append(const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}

std::size_t RecordingStream::Read(void* buffer, std::size_t count) {
  // Records the count asked for, not the count delivered.
  reads.push_back(count);
  return TMemoryStream::Read(buffer, count);
}

std::size_t RecordingStream::Write(const void* buffer, std::size_t count) {
  // Taken before the push, so the first write has index 0. A write that then throws or falls short
  // is still recorded.
  const std::size_t index = writes.size();
  writes.push_back(count);
  if (throwOnWrite) throw TestStreamFailure();
  // The test for a count above 0 keeps count - 1 from wrapping round to a huge size.
  if (index == shortWriteAt && count > 0) return TMemoryStream::Write(buffer, count - 1);
  return TMemoryStream::Write(buffer, count);
}

namespace {

// Everything a guarded call needs behind one void pointer. cinfo points at err and body is
// borrowed from the caller, so the object must stay in place until the run is over.
template <class Info>
struct Guarded {
  component_error_mgr err;
  Info cinfo;
  const std::function<void(Info*)>* body;
};

template <class Info>
void RunBody(void* arg) {
  auto* g = static_cast<Guarded<Info>*>(arg);
  (*g->body)(&g->cinfo);
}

template <class Info>
std::string Run(const std::function<void(Info*)>& body, void (*create)(Info*)) {
  // The braces zero cinfo. jpeg_destroy skips an object without a memory manager, so it may be
  // called even if creation failed.
  Guarded<Info> g{};
  // Must precede creation, which already reports its errors through this pointer.
  g.cinfo.err = jpeg_component_error(&g.err);
  g.body = &body;
  struct Create {
    static void Call(void* arg) {
      auto* c = static_cast<std::pair<Info*, void (*)(Info*)>*>(arg);
      c->second(c->first);
    }
  };
  std::pair<Info*, void (*)(Info*)> c{&g.cinfo, create};
  // The body runs only if creation succeeded.
  bool ok =
      jpeg_guarded_call(&g.err, Create::Call, &c) && jpeg_guarded_call(&g.err, RunBody<Info>, &g);
  // Reached on success and failure alike, and before the rethrow, so the library's memory is
  // released in each case.
  jpeg_destroy(reinterpret_cast<j_common_ptr>(&g.cinfo));
  if (ok) return "";
  // An exception caught during the guarded call goes on with its original type; only library
  // errors become text.
  if (g.err.pending) std::rethrow_exception(g.err.pending);
  return g.err.message;
}

// jpeg_create_compress is a macro, so it has no address to pass to Run; the same holds for its
// counterpart.
void CreateCompress(jpeg_compress_struct* c) {
  jpeg_create_compress(c);
}
void CreateDecompress(jpeg_decompress_struct* c) {
  jpeg_create_decompress(c);
}

}  // namespace

std::string RunCompress(const std::function<void(j_compress_ptr)>& body) {
  return Run<jpeg_compress_struct>(body, CreateCompress);
}

std::string RunDecompress(const std::function<void(j_decompress_ptr)>& body) {
  return Run<jpeg_decompress_struct>(body, CreateDecompress);
}

RawImage PhotoLike(int width, int height, int components) {
  RawImage image;
  image.width = width;
  image.height = height;
  image.components = components;
  image.colorSpace = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  // A fixed seed makes equal arguments give equal samples, so separate calls can be compared.
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) {
        seed = seed * 1103515245u + 12345u;
        // A ramp across the row, steeper for each component, plus 3 a row. For width 30, x = 29, c
        // = 1, y = 2: 255 * 2 + 6 = 516, which wraps to 4. Noise of 0 to 15 is added below. The
        // max avoids dividing by zero at width 1.
        const int smooth = (x * 255 / std::max(1, width - 1) * (c + 1) + y * 3) % 256;
        image.samples.push_back(static_cast<std::uint8_t>((smooth + (seed >> 28)) & 0xFF));
      }
  return image;
}

Bytes CompressRaw(const RawImage& image, const CompressOptions& o) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const std::string failure = RunCompress([&](j_compress_ptr cinfo) {
    jpeg_mem_dest(cinfo, &out, &size);
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(image.height);
    cinfo->input_components = image.components;
    cinfo->in_color_space = image.colorSpace;
    // Needs the input colour space set above and overwrites the other parameters, so the options
    // follow it.
    jpeg_set_defaults(cinfo);
    if (o.grayscale) jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
    cinfo->dct_method = o.dct;
    cinfo->optimize_coding = o.optimize;
    cinfo->density_unit = static_cast<UINT8>(o.densityUnit);
    cinfo->X_density = static_cast<UINT16>(o.xDensity);
    cinfo->Y_density = static_cast<UINT16>(o.yDensity);
    jpeg_set_quality(cinfo, o.quality, FALSE);
    // Builds its scan script from the final colour space, so it comes after jpeg_set_colorspace.
    if (o.progressive) jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width) * image.components;
    while (cinfo->next_scanline < cinfo->image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(image.samples.data() + cinfo->next_scanline * stride);
      jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
  });
  // Copied and freed before the failure check, so the throw does not leak the buffer.
  Bytes result(out, out + size);
  std::free(out);
  if (!failure.empty()) throw std::runtime_error("CompressRaw: " + failure);
  return result;
}

Bytes DecodeWithWriter(const Bytes& jpeg, const std::function<void(j_decompress_ptr)>& setup,
                       const std::function<void(j_decompress_ptr)>& after, TMemoryStream* target) {
  TMemoryStream in, own;
  TMemoryStream& out = target ? *target : own;
  in.WriteBuffer(jpeg.data(), jpeg.size());
  in.SetPosition(0);
  const std::string failure = RunDecompress([&](j_decompress_ptr cinfo) {
    jpeg_stream_src(cinfo, &in);
    jpeg_read_header(cinfo, TRUE);
    // Runs after the header, whose reading sets the defaults, and before the writer is made from
    // the output parameters.
    if (setup) setup(cinfo);
    bmp_writer_ptr writer = jinit_bmp_writer(cinfo);
    writer->stream = &out;
    jpeg_start_decompress(cinfo);
    writer->start(cinfo, writer);
    while (cinfo->output_scanline < cinfo->output_height) {
      JDIMENSION n = jpeg_read_scanlines(cinfo, writer->row_buffer, writer->row_buffer_height);
      writer->put_rows(cinfo, writer, n);
    }
    writer->finish(cinfo, writer);
    // The decompressor is still active here, so its state can be examined.
    if (after) after(cinfo);
    jpeg_finish_decompress(cinfo);
  });
  if (!failure.empty()) throw EJPEGException(failure);
  return StreamBytes(out);
}

TBitmap PhotoBitmap(int width, int height, int bitCount) {
  TBitmap bitmap;
  bitmap.SetSize(width, height, bitCount);
  if (bitCount == 8) {
    std::vector<TRGBQuad> palette(256);
    // Red differs for every index, and red never equals green, so no entry is grey. Blue wraps: 37
    // * 7 = 259 is stored as 3.
    for (int i = 0; i < 256; ++i) {
      palette[i].rgbRed = static_cast<std::uint8_t>(i);
      palette[i].rgbGreen = static_cast<std::uint8_t>(255 - i);
      palette[i].rgbBlue = static_cast<std::uint8_t>(i * 7);
    }
    bitmap.SetPalette(palette);
  }
  const RawImage raw = PhotoLike(width, height, bitCount == 8 ? 1 : 3);
  const std::size_t stride = static_cast<std::size_t>(width) * raw.components;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    std::memcpy(row, raw.samples.data() + y * stride, stride);
  }
  return bitmap;
}

Bytes StreamBytes(TMemoryStream& stream) {
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ScratchDir() {
  // One folder for the run, removed when the program ends; in it one per test.
  static const TempDir run("jpgimg_tests");
  // Null outside a running test, so this function may be called only from within one.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path dir =
      run.Path() / (std::string(info->test_suite_name()) + "." + info->name());
  static std::filesystem::path current;
  // Later calls in the same test keep the folder's files. Names of parameterized tests contain
  // slashes, so several levels may have to be created.
  if (dir != current) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    current = dir;
  }
  return dir.string();
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  // The cast keeps the top byte from being shifted into the sign bit of an int. All four bytes
  // must exist; nothing checks the range.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

namespace {

// Entropy-coded bits, most significant first, with 0xFF bytes stuffed and
// the last byte padded with ones.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void Put(unsigned value, int bits) {
    while (bits-- > 0) {
      // Takes the highest of the wanted bits first: Put(5, 4) appends 0, 1, 0, 1. With 0 bits
      // nothing is written.
      acc_ = acc_ << 1 | (value >> bits & 1);
      if (++count_ == 8) Flush();
    }
  }
  void Finish() {
    while (count_ != 0) Put(1, 1);
  }

 private:
  void Flush() {
    out_.push_back(static_cast<std::uint8_t>(acc_));
    // A zero after 0xFF tells the decoder that it is data and not a marker.
    if (acc_ == 0xFF) out_.push_back(0);
    acc_ = 0;
    count_ = 0;
  }
  Bytes& out_;
  unsigned acc_ = 0;
  int count_ = 0;
};

void Marker(Bytes& out, unsigned marker, const Bytes& body) {
  // The length field counts itself: a body of 65 bytes gives 67.
  const std::size_t length = body.size() + 2;
  out.insert(out.end(),
             {0xFF, static_cast<std::uint8_t>(marker), static_cast<std::uint8_t>(length >> 8),
              static_cast<std::uint8_t>(length)});
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

Bytes ManyScanJpeg(int width, int height, int scans) {
  const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v); };
  Bytes out = {0xFF, 0xD8};
  Bytes quant(65, 1);
  quant[0] = 0;
  Marker(out, 0xDB, quant);
  Marker(out, 0xC2, {8, hi(height), lo(height), hi(width), lo(width), 1, 1, 0x11, 0});
  // DC: one code '0' for a difference of 0. AC: the 15 end-of-band runs
  // EOB0..EOB14 (symbols 0x00..0xE0) as 4-bit codes 0..14.
  Bytes dc(17, 0);
  dc[1] = 1;
  dc.push_back(0);
  Marker(out, 0xC4, dc);
  Bytes ac(17, 0);
  ac[0] = 0x10;
  ac[4] = 15;
  for (int r = 0; r < 15; ++r) ac.push_back(static_cast<std::uint8_t>(r << 4));
  Marker(out, 0xC4, ac);

  // Partial blocks count as whole: 16 x 480 gives 2 * 60 = 120.
  const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
  for (int scan = 0; scan < scans; ++scan) {
    // A progressive file must send DC apart from AC, and before it.
    const bool dcScan = scan == 0;
    Marker(out, 0xDA,
           {1, 1, 0, static_cast<std::uint8_t>(dcScan ? 0 : 1),
            static_cast<std::uint8_t>(dcScan ? 0 : 63), 0});
    BitWriter bits(out);
    if (dcScan) {
      for (long b = 0; b < blocks; ++b) bits.Put(0, 1);
    } else {
      // EOBr covers 2^r + (r extra bits) blocks.
      for (long left = blocks; left > 0;) {
        int r = 0;
        while (r < 14 && (2L << r) <= left) ++r;
        // The loop leaves 2^r <= run < 2^(r+1), so the rest fits r bits. For 120 blocks r is 6 and
        // the rest 56: ten bits cover the scan. For 65536, r stops at 14 and the runs are 32767,
        // 32767 and 2.
        const long run = std::min(left, (2L << r) - 1);
        bits.Put(static_cast<unsigned>(r), 4);
        bits.Put(static_cast<unsigned>(run - (1L << r)), r);
        left -= run;
      }
    }
    // The next marker must start on a byte boundary.
    bits.Finish();
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}
