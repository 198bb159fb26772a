// The Print Screen snapshot, taken from the root window at the screen's own
// depth: XShmGetImage into a segment kept between snapshots where the server
// shares memory with us (a couple of ms for a full HD screen), XGetImage
// otherwise.

#include "snapshot.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "connection.h"
#include "platform/system/clipboard.h"

namespace x11 {
namespace {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The top-level window (a child of the root: with a window manager, the
// frame) that holds the active window or the input focus.
Window ActiveTopLevel(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  Window active = None;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, root, AtomNamed("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1) active = static_cast<Window>(*reinterpret_cast<long*>(data));
    XFree(data);
  }
  if (active == None) {
    int revert = 0;
    XGetInputFocus(dpy, &active, &revert);
    if (active == PointerRoot) active = None;
  }
  // Climb to the root's child.
  for (Window w = active; w != None && w != root;) {
    Window rootReturn = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &rootReturn, &parent, &children, &n)) return None;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return None;
}

// The root window as it is now: Xlib's screen record keeps the size it had
// when the connection opened, also after the screen was resized (RandR).
Rect RootRect(Display* dpy, int* depth) {
  Window rootReturn = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, bits = 0;
  if (!XGetGeometry(dpy, DefaultRootWindow(dpy), &rootReturn, &x, &y, &width, &height, &border,
                    &bits)) {
    const int screen = DefaultScreen(dpy);
    *depth = DefaultDepth(dpy, screen);
    return {0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
  }
  *depth = static_cast<int>(bits);
  return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

// The window's rectangle with its border, cut to the screen; the whole
// screen when the window is not shown.
Rect WindowRect(Display* dpy, const Rect& screen, Window w) {
  XWindowAttributes a{};
  if (w == None || !XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return screen;
  const int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
  const int x1 = std::min(a.x + a.width + 2 * a.border_width, screen.width);
  const int y1 = std::min(a.y + a.height + 2 * a.border_width, screen.height);
  if (x1 <= x0 || y1 <= y0) return screen;
  return {x0, y0, x1 - x0, y1 - y0};
}

// Xlib frees an image's data with the image: headers over the shared
// segment must not take the segment along.
struct HeaderDeleter {
  void operator()(XImage* image) const {
    image->data = nullptr;
    XDestroyImage(image);
  }
};
using HeaderPtr = std::unique_ptr<XImage, HeaderDeleter>;

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// The palette of an 8-bit (PseudoColor) screen: its colormap's colours.
std::vector<TRGBQuad> ColormapPalette(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  std::vector<XColor> colors(256);
  for (int i = 0; i < 256; ++i)
    colors[static_cast<std::size_t>(i)].pixel = static_cast<unsigned long>(i);
  const int entries = std::min(256, DefaultVisual(dpy, screen)->map_entries);
  XQueryColors(dpy, DefaultColormap(dpy, screen), colors.data(), entries);
  std::vector<TRGBQuad> palette(256);
  for (int i = 0; i < entries; ++i) {
    const XColor& c = colors[static_cast<std::size_t>(i)];
    palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(c.blue >> 8),
                                            static_cast<std::uint8_t>(c.green >> 8),
                                            static_cast<std::uint8_t>(c.red >> 8), 0};
  }
  return palette;
}

// Pixels of the last two snapshots, for the next ones to reuse. Fresh memory
// costs a page fault per page on first touch, at 3840 x 2160 more than the
// grab itself; but the program holds on to the last capture until the next
// one is processed. So the snapshot before last, once nobody else holds it,
// takes the next one: the two buffers take turns.
class BitmapPool {
 public:
  // A bitmap of the size and depth whose pixels no one else holds: a kept
  // one when there is such, a new one otherwise. Its pixel bytes are stale;
  // the caller overwrites every row.
  TBitmap& Take(int width, int height, int bitCount) {
    for (int i = 0; i < 2; ++i) {
      TBitmap& b = kept_[i];
      if (b.Width() == width && b.Height() == height && b.BitCount() == bitCount &&
          b.PixelUseCount() == 1)
        return Use(i);
    }
    kept_[0].SetSize(width, height, bitCount);  // the older one is dropped
    return Use(0);
  }
  void Clear() {
    kept_[0].Clear();
    kept_[1].Clear();
  }

 private:
  // The taken one becomes the newest.
  TBitmap& Use(int i) {
    if (i == 0) std::swap(kept_[0], kept_[1]);
    return kept_[1];
  }
  TBitmap kept_[2];  // older, newer
};

BitmapPool& Pool() {
  static auto* pool = new BitmapPool;  // never destroyed, as Shared() below
  return *pool;
}

// The bitmap of an X image of the screen's visual. X's ZPixmap rows at 8, 16
// and 32 bits are padded to 32 bits like a bitmap's, so the pixels usually
// go over in one copy.
TBitmap ToBitmap(Display* dpy, const XImage& image) {
  const int bpp = image.bits_per_pixel;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return {};
  TBitmap& bitmap = Pool().Take(image.width, image.height, bpp);
  if (bpp == 16 || bpp == 32)
    bitmap.SetBitFields({static_cast<std::uint32_t>(image.red_mask),
                         static_cast<std::uint32_t>(image.green_mask),
                         static_cast<std::uint32_t>(image.blue_mask)});
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * (bpp / 8);
  const std::size_t stride = bitmap.RowBytes();
  const auto* from = reinterpret_cast<const std::uint8_t*>(image.data);
  std::uint8_t* to = bitmap.ScanLine(0);  // rows follow each other, stride apart
  const auto height = static_cast<std::size_t>(image.height);
  if (static_cast<std::size_t>(image.bytes_per_line) == stride) {
    std::memcpy(to, from, stride * height);
  } else {
    for (std::size_t y = 0; y < height; ++y) {
      std::memcpy(to + y * stride, from + y * static_cast<std::size_t>(image.bytes_per_line),
                  rowBytes);
      std::memset(to + y * stride + rowBytes, 0, stride - rowBytes);
    }
  }
  if (image.byte_order == MSBFirst && bpp != 8) {
    const std::size_t unit = static_cast<std::size_t>(bpp / 8);
    for (std::size_t y = 0; y < height; ++y) {
      std::uint8_t* row = to + y * stride;
      for (std::size_t i = 0; i + unit <= rowBytes; i += unit)
        std::reverse(row + i, row + i + unit);
    }
  }
  if (bpp == 8) bitmap.SetPalette(ColormapPalette(dpy));
  return bitmap;  // shares the pixels with the pool's
}

// One X image in a memory segment shared with the server, of the root
// window's size and depth, made on the first snapshot and kept: a fresh
// segment would cost its page faults on both sides, and the attach and detach
// round trips, on every snapshot. A window's snapshot uses the segment's
// first bytes. Made again when the screen changes size or depth.
class SharedScreenImage {
 public:
  SharedScreenImage() = default;
  SharedScreenImage(const SharedScreenImage&) = delete;
  SharedScreenImage& operator=(const SharedScreenImage&) = delete;

  // The pixels of r within a root window of the given geometry; nullptr when
  // shared memory cannot be used. The image is valid until the next call.
  const XImage* Grab(Display* dpy, const Rect& root, int depth, const Rect& r) {
    if (unusable_) return nullptr;
    if (!image_ || width_ != root.width || height_ != root.height || depth_ != depth) {
      Release(dpy);
      if (!Create(dpy, root.width, root.height, depth)) return nullptr;
    }
    XImage* image = image_.get();
    if (r.width != width_ || r.height != height_) {
      // A header of the window's size over the same segment.
      const int screen = DefaultScreen(dpy);
      part_.reset(XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(depth),
                                  ZPixmap, info_.shmaddr, &info_, static_cast<unsigned>(r.width),
                                  static_cast<unsigned>(r.height)));
      if (!part_) return nullptr;
      image = part_.get();
    }
    if (!XShmGetImage(dpy, DefaultRootWindow(dpy), image, r.x, r.y, AllPlanes)) return nullptr;
    return image;
  }

  // Gives the segment back, also the server's side of it.
  void Release(Display* dpy) {
    if (attached_ && dpy != nullptr) {
      XShmDetach(dpy, &info_);
      XFlush(dpy);
    }
    Unmap();
  }

 private:
  bool Create(Display* dpy, int width, int height, int depth) {
    if (!XShmQueryExtension(dpy)) {
      unusable_ = true;
      return false;
    }
    const int screen = DefaultScreen(dpy);
    image_.reset(XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(depth),
                                 ZPixmap, nullptr, &info_, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height)));
    if (!image_) return false;
    const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * image_->height;
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      Unmap();
      return false;
    }
    void* address = shmat(info_.shmid, nullptr, 0);
    if (address != reinterpret_cast<void*>(-1)) {
      info_.shmaddr = image_->data = static_cast<char*>(address);
      info_.readOnly = False;
      const unsigned long errors = ErrorCount();
      attached_ = XShmAttach(dpy, &info_) && (XSync(dpy, False), ErrorCount() == errors);
      // A server that cannot reach our memory (another host) never will.
      if (!attached_) unusable_ = true;
    }
    // Removed at once: the segment goes away with its last user, even after a crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached_) {
      Unmap();
      return false;
    }
    width_ = width;
    height_ = height;
    depth_ = depth;
    return true;
  }

  void Unmap() {
    part_.reset();
    image_.reset();
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
    info_ = {};
    attached_ = false;
    width_ = height_ = depth_ = 0;
  }

  XShmSegmentInfo info_{};
  HeaderPtr image_;  // the whole segment
  HeaderPtr part_;   // the last window's snapshot
  bool attached_ = false;
  bool unusable_ = false;
  int width_ = 0, height_ = 0, depth_ = 0;
};

// Never destroyed: the hook library's exit routine may release it after the
// static objects are gone. A process that ends without releasing it loses
// nothing: the segment is marked for removal and the server drops its
// attachment with the connection.
SharedScreenImage& Shared() {
  static auto* shared = new SharedScreenImage;
  return *shared;
}

}  // namespace

TBitmap GrabScreen(bool activeWindowOnly) {
  Display* dpy = Connection();
  if (dpy == nullptr) return {};
  int depth = 0;
  const Rect root = RootRect(dpy, &depth);
  if (root.width <= 0 || root.height <= 0) return {};
  const Rect r = activeWindowOnly ? WindowRect(dpy, root, ActiveTopLevel(dpy)) : root;

  if (const XImage* image = Shared().Grab(dpy, root, depth, r)) return ToBitmap(dpy, *image);
  ImagePtr image(XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, static_cast<unsigned>(r.width),
                           static_cast<unsigned>(r.height), AllPlanes, ZPixmap));
  return image ? ToBitmap(dpy, *image) : TBitmap{};
}

void ReleaseSnapshotMemory() {
  Shared().Release(Connection());
  Pool().Clear();
}

void SnapshotToClipboard(bool activeWindowOnly) {
  // Runs inside the key source's event handling, where no exception may
  // pass; a snapshot that cannot be made leaves the clipboard as it was.
  try {
    const TBitmap bitmap = GrabScreen(activeWindowOnly);
    if (!bitmap.Empty()) SetClipboardBitmap(bitmap);
  } catch (const std::exception&) {
  }
}

}  // namespace x11
