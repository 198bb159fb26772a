// The copy goes output by output: the compositor announces the buffer it
// wants (size, stride, wl_shm format), the program hands it one of its own
// (a memfd mapped here and shared with the compositor) and waits for
// "ready" or "failed". Two buffers per output take turns, as the X11
// segments do: the one holding the last capture stays while a bitmap reads
// it, the other takes the next copy; a fresh one is made only when both are
// held or the output changed.

#include "snapshot.h"

// Qt's headers come before Wayland's, as before X11's.
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "extcopy.h"
#include "frame.h"
#include "platform/core/exceptions.h"
#include "platform/core/pagebuffer.h"
#include "platform/system/idlewait.h"
#include "platform/system/snapshotreasons.h"
#include "wire.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace wlr {
namespace {

// Pixels mapped from a memfd; unmapped when the last bitmap and the buffer
// kept for the compositor let go of them.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) munmap(data, size);
  }
};

bool SameLayout(const ShmFrame& a, const ShmFrame& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height && a.stride == b.stride;
}

// One copy of one output, as the frame's events tell it.
struct Copy {
  zwlr_screencopy_frame_v1* frame = nullptr;
  std::uint32_t version = 0;
  bool offered = false;    // a buffer of a usable format announced
  bool announced = false;  // all buffers announced (buffer_done, or the buffer before v3)
  bool requested = false;  // copy asked for
  bool ready = false, failed = false;
  ShmFrame shm;
  ~Copy() {
    if (frame != nullptr) zwlr_screencopy_frame_v1_destroy(frame);
  }
};

void OnBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  auto* c = static_cast<Copy*>(data);
  if (!c->offered && UsableFormat(format)) {
    c->offered = true;
    c->shm.format = format;
    c->shm.width = width;
    c->shm.height = height;
    c->shm.stride = stride;
  }
  if (c->version < 3) c->announced = true;
}
void OnFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<Copy*>(data)->shm.yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void OnReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Copy*>(data)->ready = true;
}
void OnFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Copy*>(data)->failed = true;
}
void OnDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
              std::uint32_t) {}
void OnDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnBufferDone(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Copy*>(data)->announced = true;
}
const zwlr_screencopy_frame_v1_listener kFrameListener = {OnBuffer, OnFlags,  OnReady,     OnFailed,
                                                          OnDamage, OnDmabuf, OnBufferDone};

void OnGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char*, std::int32_t transform) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
  o->transform = transform;
}
void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t) {
  auto* o = static_cast<Output*>(data);
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  o->width = width;
  o->height = height;
}
void OnOutputDone(void*, wl_output*) {}
void OnScale(void* data, wl_output*, std::int32_t factor) {
  static_cast<Output*>(data)->scale = factor;
}
void OnOutputText(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OnGeometry, OnMode,       OnOutputDone,
                                            OnScale,    OnOutputText, OnOutputText};

void OnSyncDone(void* data, wl_callback*, std::uint32_t) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener kSyncListener = {OnSyncDone};

// The program's connection to the compositor and what it offers.
class Compositor final : public Wire {
 public:
  // Open, reopened when the compositor went away; false without one. A
  // compositor that takes the connection but does not answer raises
  // kSnapshotNoAnswer, and the connection is closed.
  bool Ready() {
    if (display_ != nullptr && !Pump()) Close();
    if (display_ == nullptr) Open();
    DropGoneOutputs();
    return display_ != nullptr;
  }

  bool Offered() const {
    return (manager_ != nullptr || ext_.OffersOutputs()) && shm_ != nullptr && !outputs_.empty();
  }

  // The ext image copy protocol where the compositor offers it, else (or
  // when it leaves the frame to another) wlr-screencopy.
  std::optional<TBitmap> Grab(bool activeWindowOnly, std::uint64_t screenPixels) {
    for (const auto& o : outputs_)
      if (o->transform != WL_OUTPUT_TRANSFORM_NORMAL || (outputs_.size() > 1 && o->scale != 1))
        return std::nullopt;
    if (ext_.OffersOutputs()) {
      std::optional<TBitmap> image = ext_.Grab(*this, outputs_, activeWindowOnly, screenPixels);
      if (image || manager_ == nullptr) return image;
    }
    return GrabScreencopy(screenPixels);
  }

  std::optional<TBitmap> GrabScreencopy(std::uint64_t screenPixels) {
    const Clock::time_point deadline = Clock::now() + kAnswerBound;
    // Every output's copy asked for at once; the compositor fills them in
    // its next frame.
    std::vector<std::unique_ptr<Copy>> copies;
    for (const auto& o : outputs_) {
      auto c = std::make_unique<Copy>();
      c->version = zwlr_screencopy_manager_v1_get_version(manager_);
      c->frame = zwlr_screencopy_manager_v1_capture_output(manager_, 0, o->output);
      zwlr_screencopy_frame_v1_add_listener(c->frame, &kFrameListener, c.get());
      copies.push_back(std::move(c));
    }
    const auto announced = [&] {
      return std::all_of(copies.begin(), copies.end(),
                         [](const auto& c) { return c->announced || c->failed; });
    };
    Await(announced, deadline);
    for (const auto& o : outputs_)
      if (o->gone) return std::nullopt;
    std::uint64_t pixels = 0;
    for (const auto& c : copies) {
      // Refused, or in no format of ours: the portal may do better.
      if (c->failed || !c->offered) return std::nullopt;
      const ShmFrame& f = c->shm;
      if (f.width == 0 || f.height == 0 || f.width > kMaxSide || f.height > kMaxSide ||
          f.stride < std::uint64_t{f.width} * 4 || f.stride % 4 != 0)
        throw Exception(kSnapshotUnreadable);
      pixels += std::uint64_t{f.width} * f.height;
    }
    if (pixels > screenPixels * 4) throw Exception(kSnapshotUnreadable);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      Buffer& b = Take(outputs_[i]->kept, copies[i]->shm);
      zwlr_screencopy_frame_v1_copy(copies[i]->frame, b.buffer);
      copies[i]->requested = true;
    }
    Await(
        [&] {
          return std::all_of(copies.begin(), copies.end(),
                             [](const auto& c) { return c->ready || c->failed; });
        },
        deadline);
    for (const auto& c : copies)
      if (c->failed) throw Exception(kSnapshotRefused);
    // An output removed meanwhile: the layout is not what was copied.
    for (const auto& o : outputs_)
      if (o->gone) throw Exception(kSnapshotRefused);
    std::vector<ShmFrame> frames;
    for (const auto& c : copies) frames.push_back(c->shm);
    return Assemble(frames);
  }

  // Drops the buffers that no bitmap holds.
  void ReleaseSpare() {
    for (auto& o : outputs_)
      for (Buffer& b : o->kept)
        if (b.pixels.use_count() == 1) DropBuffer(b);
    ext_.ReleaseSpare();
    if (display_ != nullptr) wl_display_flush(display_);
  }

  void Close() {
    for (auto& o : outputs_) {
      for (Buffer& b : o->kept) DropBuffer(b);
      wl_output_destroy(o->output);
    }
    outputs_.clear();
    ext_.Close();
    if (manager_ != nullptr) zwlr_screencopy_manager_v1_destroy(manager_);
    if (shm_ != nullptr) wl_shm_destroy(shm_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
    manager_ = nullptr;
    shm_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
  }

  wl_display* Display() override { return display_; }

 private:
  void Open() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The globals, then the outputs' first events, within the bound of an
    // answer: a stopped compositor's socket still takes the connection.
    // One that ends the connection meanwhile offers nothing.
    const Clock::time_point deadline = Clock::now() + kAnswerBound;
    try {
      Sync(deadline);
      Sync(deadline);
    } catch (...) {
      const bool ended = wl_display_get_error(display_) != 0;
      Close();
      if (!ended) throw;
    }
  }

  // A round trip: every event sent before the compositor's answer to it has
  // been handled.
  void Sync(Clock::time_point deadline) {
    bool done = false;
    const std::unique_ptr<wl_callback, void (*)(wl_callback*)> callback(wl_display_sync(display_),
                                                                        wl_callback_destroy);
    wl_callback_add_listener(callback.get(), &kSyncListener, &done);
    Await([&] { return done; }, deadline);
  }

  // Reads what came since the last snapshot (outputs added or gone, the
  // connection's end) without waiting; false when the connection has ended.
  bool Pump() {
    if (wl_display_dispatch_pending(display_) < 0) return false;
    if (wl_display_flush(display_) < 0) return false;
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0)
        return false;
      if (wl_display_dispatch(display_) < 0) return false;
    }
    return wl_display_get_error(display_) == 0;
  }

  // Handles the compositor's events until done() or the deadline. The
  // connection's end or the deadline raise kSnapshotNoAnswer. An ended
  // connection stays until the next Ready() closes it: the proxies of the
  // snapshot under way are destroyed first, as the raise unwinds, and a
  // proxy destroyed after its display would write into freed memory.
  void Await(const std::function<bool()>& done, Clock::time_point deadline) override {
    while (!done()) {
      if (wl_display_dispatch_pending(display_) < 0) Lost();
      if (done()) return;
      while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) Lost();
      if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        Lost();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left) + 1) : 0;
      if (ready <= 0) {
        wl_display_cancel_read(display_);
        if (ready < 0 && errno == EINTR) continue;
        throw Exception(kSnapshotNoAnswer);
      }
      if (wl_display_read_events(display_) < 0) Lost();
    }
  }

  [[noreturn]] void Lost() { throw Exception(kSnapshotNoAnswer); }

  Buffer& Take(BufferPair& kept, const ShmFrame& f) override {
    for (int i = 0; i < 2; ++i) {
      Buffer& b = kept[i];
      if (b.buffer != nullptr && SameLayout(b.layout, f) && b.pixels.use_count() == 1) {
        if (i == 0) std::swap(kept[0], kept[1]);
        return kept[1];
      }
    }
    DropBuffer(kept[0]);  // its pixels live on while a bitmap holds them
    kept[0] = Make(f);
    std::swap(kept[0], kept[1]);
    return kept[1];
  }

  Buffer Make(const ShmFrame& f) {
    const std::size_t bytes = std::size_t{f.stride} * f.height;
    const int fd = memfd_create("snapshot", MFD_CLOEXEC);
    if (fd < 0) throw EOutOfMemory();
    auto mapping = std::make_shared<Mapping>();
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
      mapping->data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      mapping->size = bytes;
    }
    if (mapping->data == MAP_FAILED) {
      close(fd);
      throw EOutOfMemory();
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(bytes));
    close(fd);  // the compositor has its own
    Buffer b;
    b.layout = f;
    b.buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(f.width),
                                         static_cast<std::int32_t>(f.height),
                                         static_cast<std::int32_t>(f.stride), f.format);
    wl_shm_pool_destroy(pool);  // the buffer keeps what it needs
    auto* data = static_cast<std::uint8_t*>(mapping->data);
    // The compositor is about to write all of it: its pages come at once.
    PopulatePages(data, bytes);
    b.pixels = std::make_shared<PageBuffer>(data, bytes, mapping);
    return b;
  }

  // One output upright in the bitmap layout: its buffer's own pixels; more,
  // or another layout: copied into a bitmap of the layout's bounds.
  TBitmap Assemble(const std::vector<ShmFrame>& frames) override {
    TBitmap bitmap;
    if (outputs_.size() == 1 && BitmapLayout(frames[0])) {
      const ShmFrame& f = frames[0];
      bitmap.SetPixels(static_cast<int>(f.width), static_cast<int>(f.height), 32,
                       outputs_[0]->kept[1].pixels);
    } else {
      std::int32_t left = outputs_[0]->x, top = outputs_[0]->y, right = left, bottom = top;
      for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const Output& o = *outputs_[i];
        if (outputs_.size() > 1 && (frames[i].width != static_cast<std::uint32_t>(o.width) ||
                                    frames[i].height != static_cast<std::uint32_t>(o.height)))
          throw Exception(kSnapshotUnreadable);
        left = std::min(left, o.x);
        top = std::min(top, o.y);
        right = std::max<std::int64_t>(right, o.x + std::int64_t{frames[i].width});
        bottom = std::max<std::int64_t>(bottom, o.y + std::int64_t{frames[i].height});
      }
      if (right - left > static_cast<std::int64_t>(kMaxSide) ||
          bottom - top > static_cast<std::int64_t>(kMaxSide))
        throw Exception(kSnapshotUnreadable);
      bitmap.SetSize(right - left, bottom - top, 32);
      for (std::size_t i = 0; i < outputs_.size(); ++i)
        CopyFrame(frames[i], outputs_[i]->kept[1].pixels->data(), bitmap, outputs_[i]->x - left,
                  outputs_[i]->y - top);
    }
    bitmap.SetBitFields({0x00FF0000, 0x0000FF00, 0x000000FF});
    return bitmap;
  }

  static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
    auto* self = static_cast<Compositor*>(data);
    const std::string_view offered(interface);
    if (offered == wl_shm_interface.name && self->shm_ == nullptr) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (offered == zwlr_screencopy_manager_v1_interface.name && self->manager_ == nullptr) {
      self->manager_ = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_screencopy_manager_v1_interface, std::min(version, 3u)));
    } else if (offered == wl_output_interface.name) {
      auto o = std::make_unique<Output>();
      o->name = name;
      o->output = static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
      wl_output_add_listener(o->output, &kOutputListener, o.get());
      self->outputs_.push_back(std::move(o));
    } else {
      self->ext_.Bind(registry, name, offered, version);
    }
  }

  // Marks the output: a snapshot under way still holds its place.
  static void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    for (auto& o : static_cast<Compositor*>(data)->outputs_)
      if (o->name == name) o->gone = true;
  }

  void DropGoneOutputs() {
    for (auto it = outputs_.begin(); it != outputs_.end();) {
      if (!(*it)->gone) {
        ++it;
        continue;
      }
      for (Buffer& b : (*it)->kept) DropBuffer(b);
      wl_output_destroy((*it)->output);
      it = outputs_.erase(it);
    }
  }

  static constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  Outputs outputs_;
  ExtCapture ext_;
};

// Never destroyed: a process that ends with it open loses nothing (the
// compositor drops the connection and its buffers).
Compositor& TheCompositor() {
  static auto* compositor = new Compositor;
  return *compositor;
}

// After each snapshot: the spare buffers go once no other snapshot has come
// for 30 s (as X11's segments). Without an event loop they stay.
void ReleaseSpareWhenIdle() {
  static QPointer<QTimer> timer;
  RestartIdleWait(timer, std::chrono::seconds(30), [] { TheCompositor().ReleaseSpare(); });
}

}  // namespace

std::optional<TBitmap> GrabScreen(bool activeWindowOnly, std::uint64_t screenPixels) {
  Compositor& c = TheCompositor();
  if (!c.Ready() || !c.Offered()) return std::nullopt;
  std::optional<TBitmap> image = c.Grab(activeWindowOnly, screenPixels);
  if (image) ReleaseSpareWhenIdle();
  return image;
}

}  // namespace wlr
