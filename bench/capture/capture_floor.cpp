// The floor of a capture: what a Print Screen capture cannot avoid, in one
// resident process, started by a key like the program is. On each press of
// its key it takes one XShmGetImage of the root window (into a segment made
// at the first capture and kept), turns the 32-bit pixels into the 24-bit
// BMP image in memory that the JPEG component reads back, and then
//   jpg: compresses it with the component's settings (quality 75, fast
//        integer DCT, standard Huffman tables) into memory and writes the
//        file with one write();
//   bmp: writes that BMP image as the file with one write();
//   direct: compresses the 32-bit pixels where the server put them, with the
//        same settings, with no BMP image in between (the direct floor).
// Buffers are made at the first capture and kept, so later captures reuse
// memory already faulted in; the first one shows what fresh pages cost.
//   none: only listens to the raw key events: the smallest XInput2 key
//         listener, for the per-key CPU comparison with the keyboard hook.
//
// Usage: capture_floor KEYSYM DIR jpg|bmp|direct|none   (prints "ready" once set up)

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <jpeglib.h>

#include "platform/core/bmpformat.h"
#include "platform/core/pixelrows.h"

namespace {

// The BMP image's file header and 40-byte information header.
constexpr std::size_t kHeaders = bmp::kFileHeaderSize + bmp::kInfoHeaderSize;

class Floor {
 public:
  enum class Kind { kBmp, kJpeg, kDirect };
  Floor(Display* dpy, std::string file, Kind kind)
      : dpy_(dpy), file_(std::move(file)), kind_(kind) {}

  bool Capture() {
    if (image_ == nullptr && !MakeSegment()) return false;
    if (!XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, 0, 0, AllPlanes)) return false;
    if (image_->bits_per_pixel != 32) return false;
    if (kind_ == Kind::kDirect) return Compress() && WriteFile(jpegOut_, jpegSize_);
    ToBmpImage();
    if (kind_ == Kind::kBmp) return WriteFile(bmp_.data(), bmp_.size());
    return Compress() && WriteFile(jpegOut_, jpegSize_);
  }

 private:
  bool MakeSegment() {
    const int screen = DefaultScreen(dpy_);
    image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen),
                             static_cast<unsigned>(DefaultDepth(dpy_, screen)), ZPixmap, nullptr,
                             &info_, static_cast<unsigned>(DisplayWidth(dpy_, screen)),
                             static_cast<unsigned>(DisplayHeight(dpy_, screen)));
    if (image_ == nullptr) return false;
    info_.shmid = shmget(
        IPC_PRIVATE,
        static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(image_->height),
        IPC_CREAT | 0600);
    if (info_.shmid < 0) return false;
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    XShmAttach(dpy_, &info_);
    XSync(dpy_, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);
    return true;
  }

  // The BMP file image at 24 bits: headers, then the rows bottom row first.
  void ToBmpImage() {
    const auto width = static_cast<std::size_t>(image_->width);
    const auto height = static_cast<std::size_t>(image_->height);
    rowBytes_ = static_cast<std::size_t>(bmp::RowBytes(width, 24));
    bmp_.resize(kHeaders + rowBytes_ * height);
    std::uint8_t* h = bmp_.data();
    bmp::FileHeader file;
    file.fileSize = static_cast<std::uint32_t>(bmp_.size());
    file.offBits = kHeaders;
    bmp::EncodeFileHeader(file, h);
    bmp::InfoHeader info;
    info.width = static_cast<std::int32_t>(width);
    info.height = static_cast<std::int32_t>(height);
    info.bitCount = 24;
    bmp::EncodeInfoHeader(info, h + bmp::kFileHeaderSize);
    const auto* from = reinterpret_cast<const std::uint8_t*>(image_->data);
    for (std::size_t y = 0; y < height; ++y)
      DropFourthByte(from + y * static_cast<std::size_t>(image_->bytes_per_line),
                     h + kHeaders + (height - 1 - y) * rowBytes_, width);
  }

  // The component's settings, reading the BMP image's rows top row first, or
  // the segment's 32-bit rows (blue, green, red, unused) for the direct floor.
  bool Compress() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    if (jpegOut_ == nullptr) {
      jpegCapacity_ = static_cast<std::size_t>(image_->width) * image_->height * 3;
      jpegOut_ = static_cast<unsigned char*>(std::malloc(jpegCapacity_));
    }
    jpegSize_ = jpegCapacity_;
    jpeg_mem_dest(&cinfo, &jpegOut_, &jpegSize_);
    cinfo.image_width = static_cast<JDIMENSION>(image_->width);
    cinfo.image_height = static_cast<JDIMENSION>(image_->height);
    const bool direct = kind_ == Kind::kDirect;
    cinfo.input_components = direct ? 4 : 3;
    cinfo.in_color_space = direct ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_IFAST;
    cinfo.optimize_coding = FALSE;
    jpeg_set_quality(&cinfo, 75, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    const auto height = static_cast<std::size_t>(image_->height);
    rows_.resize(height);
    auto* pixels = reinterpret_cast<std::uint8_t*>(image_->data);
    for (std::size_t y = 0; y < height; ++y)
      rows_[y] = direct ? pixels + y * static_cast<std::size_t>(image_->bytes_per_line)
                        : bmp_.data() + kHeaders + (height - 1 - y) * rowBytes_;
    while (cinfo.next_scanline < cinfo.image_height)
      jpeg_write_scanlines(&cinfo, &rows_[cinfo.next_scanline],
                           cinfo.image_height - cinfo.next_scanline);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (jpegSize_ > jpegCapacity_) jpegCapacity_ = jpegSize_;  // the library grew the buffer
    return true;
  }

  bool WriteFile(const void* data, std::size_t size) {
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd, p, size);
      if (n <= 0) break;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    close(fd);
    return size == 0;
  }

  Display* dpy_;
  std::string file_;
  Kind kind_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  std::vector<std::uint8_t> bmp_;
  std::size_t rowBytes_ = 0;
  std::vector<JSAMPROW> rows_;
  unsigned char* jpegOut_ = nullptr;
  unsigned long jpegCapacity_ = 0, jpegSize_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: capture_floor KEYSYM DIR jpg|bmp|direct|none\n");
    return 2;
  }
  const std::string format = argv[3];
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success)
    return 1;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  // Presses and releases, as the keyboard hook takes them.
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);
  const KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
  const Floor::Kind kind = format == "bmp"      ? Floor::Kind::kBmp
                           : format == "direct" ? Floor::Kind::kDirect
                                                : Floor::Kind::kJpeg;
  const std::string name = format == "bmp"      ? "floor.bmp"
                           : format == "direct" ? "direct.jpg"
                                                : "floor.jpg";
  Floor floor(dpy, std::string(argv[2]) + "/" + name, kind);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(dpy, &e.xcookie))
      continue;
    const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
    const bool capture =
        format != "none" && e.xcookie.evtype == XI_RawKeyPress && raw->detail == key;
    XFreeEventData(dpy, &e.xcookie);
    if (capture) floor.Capture();
  }
}
