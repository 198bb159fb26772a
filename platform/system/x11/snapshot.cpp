// The Print Screen snapshot, taken from the root window at the screen's own
// depth: XShmGetImage into a segment kept between snapshots where the server
// shares memory with us (a couple of ms for a full HD screen), the bitmap
// reading the pixels where the server put them; XGetImage, a piece at a
// time, otherwise.

#include "snapshot.h"

// Qt's headers come before X11's, whose macros clash with Qt's names.
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "connection.h"
#include "platform/core/bmpformat.h"
#include "platform/core/exceptions.h"
#include "platform/core/pagebuffer.h"
#include "platform/system/backend.h"
#include "platform/system/idlewait.h"
#include "platform/system/snapshotreasons.h"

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
  PropertyValue value;
  if (ReadProperty(dpy, root, AtomNamed("_NET_ACTIVE_WINDOW"), XA_WINDOW, 1, &value) &&
      value.format == 32 && value.items == 1)
    active = static_cast<Window>(*reinterpret_cast<const long*>(value.bytes.data()));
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

// The X image's rows into the bitmap from row `top` on: for images that do
// not come from a shared segment, or whose layout differs from a bitmap's
// (another row padding, the most significant byte first). The bitmap has
// the image's width and bits per pixel.
void CopyRows(const XImage& image, TBitmap& bitmap, int top) {
  const int bpp = image.bits_per_pixel;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * (bpp / 8);
  const auto* from = reinterpret_cast<const std::uint8_t*>(image.data);
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = bitmap.ScanLine(top + y);
    std::memcpy(row, from + static_cast<std::size_t>(y) * image.bytes_per_line, rowBytes);
    if (image.byte_order == MSBFirst && bpp != 8) {
      const std::size_t unit = static_cast<std::size_t>(bpp / 8);
      for (std::size_t i = 0; i + unit <= rowBytes; i += unit)
        std::reverse(row + i, row + i + unit);
    }
  }
}

bool CopyableDepth(int bpp) {
  return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// A copy of an X image of the screen's visual in a bitmap of its own.
TBitmap CopiedBitmap(const XImage& image) {
  if (!CopyableDepth(image.bits_per_pixel)) return {};
  TBitmap bitmap;
  bitmap.SetSize(image.width, image.height, image.bits_per_pixel);
  CopyRows(image, bitmap, 0);
  return bitmap;
}

// The masks and palette of the screen's visual on a bitmap of its image.
void SetVisualColours(Display* dpy, const XImage& image, TBitmap& bitmap) {
  const int bpp = image.bits_per_pixel;
  if (bpp == 16 || bpp == 32)
    bitmap.SetBitFields({static_cast<std::uint32_t>(image.red_mask),
                         static_cast<std::uint32_t>(image.green_mask),
                         static_cast<std::uint32_t>(image.blue_mask)});
  if (bpp == 8) bitmap.SetPalette(ColormapPalette(dpy));
}

// True when the bitmap can use the X image's pixels where they are: rows
// padded to 32 bits as a bitmap's are, bytes in the bitmap's order.
bool BitmapLayout(const XImage& image) {
  const int bpp = image.bits_per_pixel;
  if (bpp != 8 && bpp != 16 && bpp != 32) return false;
  if (bpp != 8 && image.byte_order != LSBFirst) return false;
  return static_cast<std::uint64_t>(image.bytes_per_line) ==
         bmp::RowBytes(static_cast<std::uint64_t>(image.width), static_cast<unsigned>(bpp));
}

// A memory segment shared with the server, for images of the root window of
// one size and depth. It is detached and removed when its last user, the
// pool below or a bitmap over its pixels, lets go of it.
struct Segment {
  Display* dpy = nullptr;  // the layer's connection, open for the process's life
  XShmSegmentInfo info{};
  int width = 0, height = 0, depth = 0;
  ~Segment() {
    XShmDetach(dpy, &info);
    XFlush(dpy);
    shmdt(info.shmaddr);
  }
};

HeaderPtr Header(Display* dpy, Segment& segment, int width, int height) {
  const int screen = DefaultScreen(dpy);
  return HeaderPtr(XShmCreateImage(dpy, DefaultVisual(dpy, screen),
                                   static_cast<unsigned>(segment.depth), ZPixmap,
                                   segment.info.shmaddr, &segment.info,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height)));
}

// The snapshot's pixels stay in the segment the server wrote them into: the
// bitmap handed out (and the clipboard's, Image1's and the JPEG component's
// copies of it) reads them there. The program holds the last capture until
// the next one is processed, so the next snapshot goes into a second
// segment, and the two take turns: each is reused once nobody holds it, and
// a fresh one (whose pages cost a fault each, on both sides, at the first
// touch) is made only when both are held or the screen changed. Kept during
// a run of captures: the two segments, two raw screen images. Once no
// snapshot has been taken for a while (SpareSegmentIdleTime), the segment
// that nobody holds is given back; the one holding the last capture stays.
class SegmentPool {
 public:
  // The pixels of r within a root window of the given geometry, in a
  // segment that nobody else holds; an empty bitmap when shared memory
  // cannot be used or the grab fails.
  TBitmap Grab(Display* dpy, const Rect& root, int depth, const Rect& r) {
    Entry* entry = Take(dpy, root.width, root.height, depth);
    if (entry == nullptr) return {};
    const HeaderPtr image = Header(dpy, *entry->segment, r.width, r.height);
    if (!image || !XShmGetImage(dpy, DefaultRootWindow(dpy), image.get(), r.x, r.y, AllPlanes))
      return {};
    TBitmap bitmap;
    if (BitmapLayout(*image))
      bitmap.SetPixels(image->width, image->height, image->bits_per_pixel, entry->pixels);
    else
      bitmap = CopiedBitmap(*image);
    if (!bitmap.Empty()) SetVisualColours(dpy, *image, bitmap);
    return bitmap;
  }

  // A segment that no capture holds, lent until the borrower lets go of it
  // (the pool takes it for a snapshot only once nobody else holds it).
  std::shared_ptr<PageBuffer> Lend(std::size_t size) const {
    for (const Entry& e : kept_)
      if (e.pixels && e.pixels.use_count() == 1 && e.pixels->size() >= size) return e.pixels;
    return nullptr;
  }

  // Drops the pool's hold on its segments; those that bitmaps still use go
  // when the bitmaps let go of them.
  void Clear() {
    kept_[0] = {};
    kept_[1] = {};
  }

  // Drops the segments that nobody but the pool holds (nor borrows).
  void ReleaseSpare() {
    for (Entry& e : kept_)
      if (e.pixels.use_count() == 1) e = {};
  }

 private:
  struct Entry {
    std::shared_ptr<Segment> segment;
    std::shared_ptr<PageBuffer> pixels;  // the segment's bytes, keeping it alive
    bool Free(int width, int height, int depth) const {
      return segment && segment->width == width && segment->height == height &&
             segment->depth == depth && pixels.use_count() == 1;
    }
  };

  Entry* Take(Display* dpy, int width, int height, int depth) {
    if (unusable_) return nullptr;
    for (int i = 0; i < 2; ++i)
      if (kept_[i].Free(width, height, depth)) return Use(i);
    Entry fresh = Make(dpy, width, height, depth);
    if (!fresh.segment) return nullptr;
    kept_[0] = std::move(fresh);  // the older one lives on while a bitmap holds it
    return Use(0);
  }

  // The taken one becomes the newest.
  Entry* Use(int i) {
    if (i == 0) std::swap(kept_[0], kept_[1]);
    return &kept_[1];
  }

  Entry Make(Display* dpy, int width, int height, int depth) {
    if (!XShmQueryExtension(dpy)) {
      unusable_ = true;
      return {};
    }
    auto segment = std::make_shared<Segment>();
    segment->dpy = dpy;
    segment->depth = depth;
    const HeaderPtr image = Header(dpy, *segment, width, height);
    if (!image) return {};
    const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * image->height;
    XShmSegmentInfo& info = segment->info;
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return {};
    void* address = shmat(info.shmid, nullptr, 0);
    // Removed at once: the segment goes away with its last user, even after a crash.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return {};
    info.shmaddr = static_cast<char*>(address);
    info.readOnly = False;
    const unsigned long errors = ErrorCount();
    if (!XShmAttach(dpy, &info) || (XSync(dpy, False), ErrorCount() != errors)) {
      // A server that cannot reach our memory (another host) never will.
      unusable_ = true;
      shmdt(info.shmaddr);
      segment->info.shmaddr = nullptr;
      return {};
    }
    segment->width = width;
    segment->height = height;
    auto* data = reinterpret_cast<std::uint8_t*>(info.shmaddr);
    // The server is about to write all of it: its pages come at once, by a
    // few threads, rather than one fault at a time inside the server's copy.
    PopulatePages(data, bytes);
    return {segment, std::make_shared<PageBuffer>(data, bytes, segment)};
  }

  Entry kept_[2];  // older, newer
  bool unusable_ = false;
};

// Never destroyed: the hook library's exit routine may release it after the
// static objects are gone. A process that ends without releasing it loses
// nothing: the segments are marked for removal and the server drops its
// attachments with the connection.
SegmentPool& Pool() {
  static auto* pool = [] {
    auto* p = new SegmentPool;
    // Between captures the idle segment takes the JPEG save's BMP image.
    SetSpareMemoryLender([p](std::size_t size) { return p->Lend(size); });
    return p;
  }();
  return *pool;
}

std::chrono::milliseconds spareIdleTime{30000};

// After each snapshot: the spare segment goes once no other snapshot has come
// for the idle time. Without an event loop the segments stay.
void ReleaseSpareWhenIdle() {
  static QPointer<QTimer> timer;
  RestartIdleWait(timer, spareIdleTime, [] { Pool().ReleaseSpare(); });
}

// Bytes of the screen asked for in one request where the server does not
// share memory with us. The X library holds a reply whole, and a reply it
// cannot allocate ends the connection, and with it the program; in pieces,
// the one large allocation is the bitmap's, where a shortage raises.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// The rectangle of the root window by XGetImage, a band of rows at a time,
// into a bitmap made once the first row shows the image's layout; an empty
// bitmap when the server gives no image.
TBitmap FetchedBitmap(Display* dpy, const Rect& r) {
  TBitmap bitmap;
  int bandRows = 1;
  for (int y = 0; y < r.height;) {
    const int rows = std::min(bandRows, r.height - y);
    const ImagePtr band(XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y + y,
                                  static_cast<unsigned>(r.width), static_cast<unsigned>(rows),
                                  AllPlanes, ZPixmap));
    if (!band || band->width != r.width || band->height != rows) return {};
    if (y == 0) {
      if (!CopyableDepth(band->bits_per_pixel)) return {};
      bitmap.SetSize(r.width, r.height, band->bits_per_pixel);
      SetVisualColours(dpy, *band, bitmap);
      bandRows = static_cast<int>(
          std::max<std::size_t>(1, kBandBytes / static_cast<std::size_t>(band->bytes_per_line)));
    } else if (band->bits_per_pixel != bitmap.BitCount()) {
      return {};
    }
    CopyRows(*band, bitmap, y);
    y += rows;
  }
  return bitmap;
}

}  // namespace

std::optional<TBitmap> GrabScreen(bool activeWindowOnly, std::uint64_t /*screenPixels*/) {
  Display* dpy = Connection();
  if (dpy == nullptr) throw Exception(kSnapshotNoImage);
  int depth = 0;
  const Rect root = RootRect(dpy, &depth);
  if (root.width <= 0 || root.height <= 0) throw Exception(kSnapshotNoImage);
  const Rect r = activeWindowOnly ? WindowRect(dpy, root, ActiveTopLevel(dpy)) : root;

  TBitmap bitmap = Pool().Grab(dpy, root, depth, r);
  if (!bitmap.Empty()) {
    ReleaseSpareWhenIdle();
    return bitmap;
  }
  bitmap = FetchedBitmap(dpy, r);
  if (bitmap.Empty()) throw Exception(kSnapshotNoImage);
  return bitmap;
}

void ReleaseSnapshotMemory() {
  Pool().Clear();
}

void SetSpareSegmentIdleTime(std::chrono::milliseconds idle) {
  spareIdleTime = idle;
}

}  // namespace x11
