// The JPEG image component side by side with its peers, on photo-like
// synthetic images of 1920 x 1080 and 3840 x 2160:
//   - SaveToStream against libjpeg-turbo compressing the same RGB pixels from
//     memory with the same settings (the main window's: quality 75, fast
//     integer DCT, standard Huffman tables);
//   - DecodeToPicture against decompressing the same data directly, with the
//     main window's decoding options and with true colour output;
//   - the jpgimg tool against cjpeg/djpeg, as whole processes on the same files;
//     and, beside it, against cjpeg reading the same pixels as PPM and djpeg
//     writing PPM, so that the tools' BMP handling is not taken for the
//     codec's speed.
// Prints the median time of each side and the ratio ours / peer.
//
// BENCH_SECONDS (default 2) is the least time spent on each pair.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "JpgImg/JpgImg.h"
#include "platform/core/graphics.h"
#include "platform/core/streams.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds() {
  const char* s = std::getenv("BENCH_SECONDS");
  const double v = s ? std::atof(s) : 0;
  return v > 0 ? v : 2.0;
}

// ---- the image -------------------------------------------------------------

std::uint8_t Clamp(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// A deterministic photo-like picture, 24 bits: smooth gradients and soft
// shapes, hard-edged rectangles and thin lines (window frames, text), and
// sensor-like noise. Pixel rows of TBitmap are blue, green, red.
TBitmap SyntheticImage(int w, int h) {
  TBitmap b;
  b.SetSize(w, h, 24);
  std::uint32_t state = 0x9e3779b9u;
  auto noise = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int>(state % 13) - 6;
  };
  const int cx = w * 2 / 3, cy = h / 3, r2 = (h / 4) * (h / 4);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      int r = 40 + 150 * y / h, g = 80 + 100 * x / w, bl = 200 - 120 * y / h;
      const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 < r2) {  // a soft bright disc
        const int k = 120 * (r2 - d2) / r2;
        r += k;
        g += k / 2;
      }
      if (x > w / 10 && x < w * 4 / 10 && y > h / 2 && y < h * 9 / 10) {  // a window
        const bool frame = x < w / 10 + 4 || y < h / 2 + 24;
        r = frame ? 30 : 235;
        g = frame ? 60 : 235;
        bl = frame ? 140 : 230;
        if (!frame && (y / 6) % 3 == 0 && (x / 5) % 7 != 0) r = g = bl = 20;  // text
      }
      if ((x + 2 * y) % 97 < 2) r = g = bl = 250;  // thin diagonal lines
      std::uint8_t* p = row + 3 * x;
      p[0] = Clamp(bl + noise());
      p[1] = Clamp(g + noise());
      p[2] = Clamp(r + noise());
    }
  }
  return b;
}

// The same pixels as top-down R, G, B rows for the library.
std::vector<JSAMPLE> RgbRows(const TBitmap& b) {
  std::vector<JSAMPLE> rgb(static_cast<std::size_t>(b.Width()) * b.Height() * 3);
  JSAMPLE* out = rgb.data();
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* p = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x, p += 3, out += 3) {
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
    }
  }
  return rgb;
}

// ---- timing ----------------------------------------------------------------

struct PairTime {
  double ours, peer;
  int runs;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs both sides alternately (after one warm-up each) until at least 5 runs
// and the set time have passed; medians in milliseconds.
template <typename Ours, typename Peer>
PairTime Compare(Ours ours, Peer peer) {
  ours();
  peer();
  std::vector<double> a, b;
  const auto begin = Clock::now();
  const double budget = Seconds();
  while (a.size() < 5 ||
         (std::chrono::duration<double>(Clock::now() - begin).count() < budget && a.size() < 200)) {
    auto t0 = Clock::now();
    ours();
    auto t1 = Clock::now();
    peer();
    auto t2 = Clock::now();
    a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  return {Median(a), Median(b), static_cast<int>(a.size())};
}

void Report(const std::string& image, const std::string& what, const PairTime& t, double target,
            const std::string& note = "") {
  const double ratio = t.ours / t.peer;
  // Target 0: shown for comparison only.
  const std::string verdict = target <= 0 ? "" : ratio <= target ? "ok" : "MISSED";
  char goal[16] = "   -";
  if (target > 0) std::snprintf(goal, sizeof goal, "%4.2f", target);
  std::printf("%-10s %-44s %9.2f %9.2f %6.3f  %s %-6s %3d %s\n", image.c_str(), what.c_str(),
              t.ours, t.peer, ratio, goal, verdict.c_str(), t.runs, note.c_str());
  std::fflush(stdout);
}

// ---- the library called directly -------------------------------------------

// The compressed bytes are copied out only when kept (for the byte check):
// the timed runs do no work beyond the library's.
std::vector<std::uint8_t> DirectCompress(const std::vector<JSAMPLE>& rgb, int w, int h,
                                         bool keep = true) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_IFAST;
  cinfo.optimize_coding = FALSE;
  jpeg_set_quality(&cinfo, 75, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPROW> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = const_cast<JSAMPLE*>(&rgb[std::size_t(y) * w * 3]);
  while (cinfo.next_scanline < cinfo.image_height)
    jpeg_write_scanlines(&cinfo, &rows[cinfo.next_scanline], h - cinfo.next_scanline);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out;
  if (keep) out.assign(mem, mem + size);
  std::free(mem);
  return out;
}

enum class DecodeKind { MainWindow, TrueColor };

// Decompresses into one buffer of rows, with the settings the component's
// options give (main window: 256 colours, one pass, ordered dither, fast DCT,
// no smooth upsampling; true colour: the library's defaults). The buffer is
// left uninitialised before decoding, as a caller of the library would; the
// rows are copied out only when kept (for the pixel check).
std::vector<JSAMPLE> DirectDecompress(const std::vector<std::uint8_t>& jpeg, DecodeKind kind,
                                      bool keep = true) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  if (kind == DecodeKind::MainWindow) {
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = 256;
    cinfo.two_pass_quantize = FALSE;
    cinfo.dither_mode = JDITHER_ORDERED;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t(cinfo.output_width) * cinfo.output_components;
  const std::size_t bytes = stride * cinfo.output_height;
  const std::unique_ptr<JSAMPLE[]> buffer(new JSAMPLE[bytes]);
  std::vector<JSAMPROW> rows(cinfo.output_height);
  for (JDIMENSION y = 0; y < cinfo.output_height; ++y) rows[y] = &buffer[y * stride];
  while (cinfo.output_scanline < cinfo.output_height)
    jpeg_read_scanlines(&cinfo, &rows[cinfo.output_scanline],
                        cinfo.output_height - cinfo.output_scanline);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return keep ? std::vector<JSAMPLE>(buffer.get(), buffer.get() + bytes) : std::vector<JSAMPLE>();
}

// ---- processes -------------------------------------------------------------

void RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_jpeg: %s failed\n", args[0].c_str());
    std::exit(1);
  }
}

bool SamePixels(const std::string& a, const std::string& b) {
  TBitmap x, y;
  x.LoadFromFile(a);
  y.LoadFromFile(b);
  if (x.Width() != y.Width() || x.Height() != y.Height() || x.BitCount() != y.BitCount())
    return false;
  const bool indexed = x.BitCount() <= 8;
  for (int row = 0; row < x.Height(); ++row)
    for (int col = 0; col < x.Width(); ++col) {
      std::uint32_t p, q;
      if (indexed) {
        const TRGBQuad& u = x.Palette().at(x.ScanLine(row)[col]);
        const TRGBQuad& v = y.Palette().at(y.ScanLine(row)[col]);
        p = u.rgbRed << 16 | u.rgbGreen << 8 | u.rgbBlue;
        q = v.rgbRed << 16 | v.rgbGreen << 8 | v.rgbBlue;
      } else {
        p = 0;
        q = 0;
        std::memcpy(&p, x.ScanLine(row) + 3 * col, 3);
        std::memcpy(&q, y.ScanLine(row) + 3 * col, 3);
      }
      if (p != q) return false;
    }
  return true;
}

// The pixels of a binary PPM (P6, maxval 255) against those of a 24-bit BMP.
bool SamePixelsPpm(const std::string& bmp, const std::string& ppm) {
  TBitmap x;
  x.LoadFromFile(bmp);
  TMemoryStream y;
  y.LoadFromFile(ppm);
  const char* text = reinterpret_cast<const char*>(y.Memory());
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(text, "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255) return false;
  const std::uint8_t* p = static_cast<const std::uint8_t*>(y.Memory()) + used + 1;
  if (x.Width() != w || x.Height() != h || x.BitCount() != 24 ||
      y.Size() != used + 1 + std::int64_t{3} * w * h)
    return false;
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* q = x.ScanLine(row);
    for (int col = 0; col < w; ++col, p += 3, q += 3)
      if (p[0] != q[2] || p[1] != q[1] || p[2] != q[0]) return false;
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  TMemoryStream x, y;
  x.LoadFromFile(a);
  y.LoadFromFile(b);
  return x.Size() == y.Size() && std::memcmp(x.Memory(), y.Memory(), x.Size()) == 0;
}

// ---- one image size --------------------------------------------------------

void BenchSize(int w, int h, const fs::path& dir) {
  const std::string name = std::to_string(w) + "x" + std::to_string(h);
  const TBitmap bitmap = SyntheticImage(w, h);
  const std::vector<JSAMPLE> rgb = RgbRows(bitmap);

  // Encoding, in memory.
  TJPEGImage saver;
  saver.SetDCTMethod(TDCTMethod::FastInteg);
  saver.SetDither(TDither::None);
  saver.SetFastProcessing(true);
  saver.Picture().SetBitmap(bitmap);
  TMemoryStream saved;
  saver.SaveToStream(&saved);
  const std::vector<std::uint8_t> jpeg(saved.Memory(), saved.Memory() + saved.Size());
  const bool identical = DirectCompress(rgb, w, h) == jpeg;
  Report(name, "SaveToStream / jpeg_write_scanlines",
         Compare(
             [&] {
               TMemoryStream out;
               saver.SaveToStream(&out);
             },
             [&] { DirectCompress(rgb, w, h, false); }),
         1.15, identical ? "same bytes" : "BYTES DIFFER");

  // Decoding, in memory.
  const std::string jpgFile = (dir / (name + ".jpg")).string();
  saved.SaveToFile(jpgFile);
  for (DecodeKind kind : {DecodeKind::MainWindow, DecodeKind::TrueColor}) {
    TJPEGImage loader;
    loader.BeginLoading();
    if (kind == DecodeKind::MainWindow) {
      loader.SetDCTMethod(TDCTMethod::FastInteg);
      loader.SetDither(TDither::None);
      loader.SetFastProcessing(true);
    } else {
      loader.SetNumOfColors(TNumOfColors::TrueColor);
    }
    loader.Loaded();
    loader.SetFileName(jpgFile);
    std::string note;
    if (kind == DecodeKind::TrueColor) {
      const std::vector<JSAMPLE> direct = DirectDecompress(jpeg, kind);
      bool same = RgbRows(loader.Picture().Bitmap()) == direct;
      note = same ? "same pixels" : "PIXELS DIFFER";
    }
    Report(name,
           kind == DecodeKind::MainWindow ? "DecodeToPicture / decompress (256, fast)"
                                          : "DecodeToPicture / decompress (true colour)",
           Compare([&] { loader.DecodeToPicture(); }, [&] { DirectDecompress(jpeg, kind, false); }),
           1.15, note);
  }

  // Whole processes on the same files.
  const std::string cjpeg = CJPEG, djpeg = DJPEG;
  if (cjpeg.empty() || djpeg.empty()) {
    std::printf("%-10s cjpeg/djpeg not installed: process comparison skipped\n", name.c_str());
    return;
  }
  const std::string bmp = (dir / (name + ".bmp")).string();
  bitmap.SaveToFile(bmp);
  const std::string ppm = (dir / (name + ".ppm")).string();
  {
    TFileStream file(ppm, fmCreate);
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    file.WriteBuffer(header.data(), header.size());
    file.WriteBuffer(rgb.data(), rgb.size());
  }
  const auto out = [&](const char* n) { return (dir / (name + n)).string(); };
  struct ProcessPair {
    const char* what;
    std::vector<std::string> ours, peer;
    bool image;  // outputs compared as images (else byte for byte)
    bool ppm;    // the peer's output is a PPM
  };
  const std::vector<ProcessPair> pairs = {
      {"jpgimg save --fast --dct ifast / cjpeg",
       {JPGIMG_TOOL, "save", bmp, out("-a.jpg"), "--fast", "--dct", "ifast"},
       {cjpeg, "-quality", "75", "-dct", "fast", "-outfile", out("-b.jpg"), bmp},
       false,
       false},
      {"jpgimg save --fast --dct ifast / cjpeg on PPM",
       {JPGIMG_TOOL, "save", bmp, out("-a.jpg"), "--fast", "--dct", "ifast"},
       {cjpeg, "-quality", "75", "-dct", "fast", "-outfile", out("-b.jpg"), ppm},
       false,
       false},
      {"jpgimg save / cjpeg -optimize",
       {JPGIMG_TOOL, "save", bmp, out("-a.jpg")},
       {cjpeg, "-optimize", "-outfile", out("-b.jpg"), bmp},
       false,
       false},
      {"jpgimg load --colors true / djpeg -bmp",
       {JPGIMG_TOOL, "load", jpgFile, out("-a.bmp"), "--colors", "true"},
       {djpeg, "-bmp", "-outfile", out("-b.bmp"), jpgFile},
       true,
       false},
      {"jpgimg load --colors true / djpeg -pnm",
       {JPGIMG_TOOL, "load", jpgFile, out("-a.bmp"), "--colors", "true"},
       {djpeg, "-pnm", "-outfile", out("-b.ppm"), jpgFile},
       true,
       true},
      {"jpgimg load --fast / djpeg -fast -colors 256",
       {JPGIMG_TOOL, "load", jpgFile, out("-a.bmp"), "--fast", "--dct", "ifast", "--dither",
        "none"},
       {djpeg, "-bmp", "-fast", "-colors", "256", "-dct", "fast", "-outfile", out("-b.bmp"),
        jpgFile},
       true,
       false},
  };
  for (const ProcessPair& p : pairs) {
    const PairTime t = Compare([&] { RunProcess(p.ours); }, [&] { RunProcess(p.peer); });
    const std::string& a = p.ours[3];  // jpgimg CMD IN OUT
    const std::string& b = *(std::find(p.peer.begin(), p.peer.end(), "-outfile") + 1);
    const bool same = p.ppm ? SamePixelsPpm(a, b) : p.image ? SamePixels(a, b) : SameFile(a, b);
    Report(name, p.what, t, p.ppm || p.peer.back() == ppm ? 0 : 1.10,
           same ? (p.image ? "same pixels" : "same bytes") : "OUTPUTS DIFFER");
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_jpeg_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  std::printf("JPEG image component against its peers: median milliseconds, ratio = ours / peer\n");
  std::printf("%-10s %-44s %9s %9s %6s  %-11s %3s\n", "image", "ours / peer", "ours", "peer",
              "ratio", "target", "runs");
  try {
    BenchSize(1920, 1080, dir);
    BenchSize(3840, 2160, dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_jpeg: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
