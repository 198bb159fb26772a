// A copy goes in two steps. A session on the source (an output, or a
// toplevel) announces the buffer it takes: its size and the wl_shm formats,
// then "done" (or "stopped": the compositor will not copy it). A frame of
// the session then gets one of the kept buffers, its damage (all of it) and
// the capture request, and ends in "ready", after the transform that the
// compositor applied, or "failed".
//
// The ext toplevel list names windows but not the active one. The wlroots
// toplevel manager, which wlroots compositors offer beside it, tells which
// window is activated; the two are matched by app id and title (extpick.h).
// When that match is not certain, the whole screen is taken, as where no
// window can be copied.

#include "extcopy.h"

#include <wayland-client.h>

#include <algorithm>
#include <vector>

#include "ext-foreign-toplevel-list-v1-client-protocol.h"
#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "extpick.h"
#include "platform/core/exceptions.h"
#include "platform/system/snapshotreasons.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace wlr {
namespace {

// ---- the windows ------------------------------------------------------------

// A toplevel of the ext list.
struct Listed {
  // Owned from OnListed on. The listener holds this object's address, so destroying the handle
  // with the object also ends the events that would write into it.
  ext_foreign_toplevel_handle_v1* handle = nullptr;
  ToplevelName name;
  bool done = false;    // described at least once
  bool closed = false;  // dropped before the next snapshot
  ~Listed() {
    if (handle != nullptr) ext_foreign_toplevel_handle_v1_destroy(handle);
  }
};

// Only marks the entry. DropClosed takes it out of the vector later, outside event dispatch, and
// until then the handle stays valid.
void OnListedClosed(void* data, ext_foreign_toplevel_handle_v1*) {
  static_cast<Listed*>(data)->closed = true;
}
void OnListedDone(void* data, ext_foreign_toplevel_handle_v1*) {
  // Never reset: a later title or app id overwrites the name at once, without waiting for another
  // "done".
  static_cast<Listed*>(data)->done = true;
}
void OnListedTitle(void* data, ext_foreign_toplevel_handle_v1*, const char* title) {
  // Copies the text, since libwayland's string lasts only as long as this call.
  static_cast<Listed*>(data)->name.title = title;
}
void OnListedAppId(void* data, ext_foreign_toplevel_handle_v1*, const char* appId) {
  static_cast<Listed*>(data)->name.appId = appId;
}
// Empty, but needed: libwayland aborts the process when an event arrives whose listener entry is
// null.
void OnListedIdentifier(void*, ext_foreign_toplevel_handle_v1*, const char*) {}
const ext_foreign_toplevel_handle_v1_listener kListedListener = {
    OnListedClosed, OnListedDone, OnListedTitle, OnListedAppId, OnListedIdentifier};

// A toplevel of the wlroots manager.
struct Managed {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  ManagedToplevel shown;
  bool done = false, closed = false;
  ~Managed() {
    if (handle != nullptr) zwlr_foreign_toplevel_handle_v1_destroy(handle);
  }
};

void OnManagedTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  static_cast<Managed*>(data)->shown.name.title = title;
}
void OnManagedAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  static_cast<Managed*>(data)->shown.name.appId = appId;
}
void OnManagedOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
// Each event carries the full set of states, so the flag is worked out afresh from false. A window
// that loses activation is told by an array without that value.
void OnManagedState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  bool activated = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  // A wl_array counts bytes, not elements: a size of 8 holds two states. With an empty array the
  // loop never reads the data pointer.
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
    activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
  static_cast<Managed*>(data)->shown.activated = activated;
}
void OnManagedDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
  static_cast<Managed*>(data)->done = true;
}
void OnManagedClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  static_cast<Managed*>(data)->closed = true;
}
void OnManagedParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kManagedListener = {
    OnManagedTitle, OnManagedAppId, OnManagedOutput, OnManagedOutput,
    OnManagedState, OnManagedDone,  OnManagedClosed, OnManagedParent};

// ---- one copy -----------------------------------------------------------------

struct Copy {
  ext_image_capture_source_v1* source = nullptr;
  ext_image_copy_capture_session_v1* session = nullptr;
  ext_image_copy_capture_frame_v1* frame = nullptr;
  ShmFrame shm;            // the buffer's size and the format chosen
  // While this is false, shm.format holds no announced format and must not be used.
  bool offered = false;    // a usable format announced
  bool announced = false;  // the session's "done"
  // Kept apart from failed because its meaning depends on the moment: before the capture request
  // the caller gets nothing and may try another way, after it a copy that is not ready raises
  // kSnapshotRefused.
  bool stopped = false;    // the session's "stopped"
  bool ready = false, failed = false;
  // Upright until OnTransform says otherwise.
  std::uint32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  // Frame, session and source go in the reverse order of their creation. An early return or an
  // exception may leave some of them unmade, hence the null checks.
  ~Copy() {
    if (frame != nullptr) ext_image_copy_capture_frame_v1_destroy(frame);
    if (session != nullptr) ext_image_copy_capture_session_v1_destroy(session);
    if (source != nullptr) ext_image_capture_source_v1_destroy(source);
  }
};

// The bitmap reads XRGB8888 and ARGB8888 where they lie: those first.
bool Better(std::uint32_t format, std::uint32_t than) {
  const auto direct = [](std::uint32_t f) {
    return f == WL_SHM_FORMAT_XRGB8888 || f == WL_SHM_FORMAT_ARGB8888;
  };
  // False when both are direct, so among equals the format announced first stays.
  return direct(format) && !direct(than);
}

void OnBufferSize(void* data, ext_image_copy_capture_session_v1*, std::uint32_t width,
                  std::uint32_t height) {
  auto* c = static_cast<Copy*>(data);
  c->shm.width = width;
  c->shm.height = height;
}
void OnShmFormat(void* data, ext_image_copy_capture_session_v1*, std::uint32_t format) {
  auto* c = static_cast<Copy*>(data);
  // The first usable format is taken whatever it is; after that only a better one replaces it.
  // With a usable format that is not direct, then XRGB8888, then ARGB8888, the second replaces the
  // first and the third is ignored.
  if (!UsableFormat(format) || (c->offered && !Better(format, c->shm.format))) return;
  c->offered = true;
  c->shm.format = format;
}
void OnDmabufDevice(void*, ext_image_copy_capture_session_v1*, wl_array*) {}
void OnDmabufFormat(void*, ext_image_copy_capture_session_v1*, std::uint32_t, wl_array*) {}
void OnSessionDone(void* data, ext_image_copy_capture_session_v1*) {
  static_cast<Copy*>(data)->announced = true;
}
void OnStopped(void* data, ext_image_copy_capture_session_v1*) {
  static_cast<Copy*>(data)->stopped = true;
}
const ext_image_copy_capture_session_v1_listener kSessionListener = {
    OnBufferSize, OnShmFormat, OnDmabufDevice, OnDmabufFormat, OnSessionDone, OnStopped};

void OnTransform(void* data, ext_image_copy_capture_frame_v1*, std::uint32_t transform) {
  static_cast<Copy*>(data)->transform = transform;
}
void OnDamage(void*, ext_image_copy_capture_frame_v1*, std::int32_t, std::int32_t, std::int32_t,
              std::int32_t) {}
void OnPresentationTime(void*, ext_image_copy_capture_frame_v1*, std::uint32_t, std::uint32_t,
                        std::uint32_t) {}
void OnReady(void* data, ext_image_copy_capture_frame_v1*) {
  static_cast<Copy*>(data)->ready = true;
}
// The reason code is dropped: whatever it was, the caller raises kSnapshotRefused.
void OnFailed(void* data, ext_image_copy_capture_frame_v1*, std::uint32_t) {
  static_cast<Copy*>(data)->failed = true;
}
const ext_image_copy_capture_frame_v1_listener kFrameListener = {
    OnTransform, OnDamage, OnPresentationTime, OnReady, OnFailed};

void OnSynced(void* data, wl_callback*, std::uint32_t) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener kSyncListener = {OnSynced};

// The buffer as the session announced it: sizes the bitmap can take.
void CheckSize(const ShmFrame& f) {
  // Runs before the stride is computed and before the sides are cast to signed integers, so both
  // work on bounded values. A zero side would leave nothing to copy.
  if (f.width == 0 || f.height == 0 || f.width > kMaxSide || f.height > kMaxSide)
    throw Exception(kSnapshotUnreadable);
}

}  // namespace

// Everything bound from the registry, and the windows known so far. The toplevel lists are kept up
// to date by events between snapshots. The listeners hold this object's address, so Close resets
// it in place instead of allocating a new one.
struct ExtCapture::State {
  ext_image_copy_capture_manager_v1* copier = nullptr;
  ext_output_image_capture_source_manager_v1* outputSources = nullptr;
  ext_foreign_toplevel_image_capture_source_manager_v1* toplevelSources = nullptr;
  ext_foreign_toplevel_list_v1* list = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  // Pointers, not values: the listeners and GrabWindow hold addresses of the entries, which must
  // survive when a new window makes the vector grow.
  std::vector<std::unique_ptr<Listed>> listed;
  std::vector<std::unique_ptr<Managed>> managed;
  BufferPair window;  // the active window's copies

  static void OnListed(void* data, ext_foreign_toplevel_list_v1*,
                       ext_foreign_toplevel_handle_v1* handle) {
    auto t = std::make_unique<Listed>();
    t->handle = handle;
    // The listener is set inside the event that introduces the handle, before the title, app id
    // and "done" that follow it are dispatched; set later, it would miss them.
    ext_foreign_toplevel_handle_v1_add_listener(handle, &kListedListener, t.get());
    static_cast<State*>(data)->listed.push_back(std::move(t));
  }
  static void OnListFinished(void*, ext_foreign_toplevel_list_v1*) {}
  static constexpr ext_foreign_toplevel_list_v1_listener kListListener = {OnListed, OnListFinished};

  static void OnManaged(void* data, zwlr_foreign_toplevel_manager_v1*,
                        zwlr_foreign_toplevel_handle_v1* handle) {
    auto t = std::make_unique<Managed>();
    t->handle = handle;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kManagedListener, t.get());
    static_cast<State*>(data)->managed.push_back(std::move(t));
  }
  static void OnManagerFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {OnManaged,
                                                                                 OnManagerFinished};

  // All four are needed: the list supplies the handle to copy from, the manager tells which window
  // is active, and the other two make the source and the session. If one is absent, Grab goes
  // straight to the outputs.
  bool OffersWindows() const {
    return copier != nullptr && toplevelSources != nullptr && list != nullptr && manager != nullptr;
  }

  void DropClosed() {
    // Erasing an entry destroys its handle too, so no pointer to an entry may be kept across this
    // call.
    std::erase_if(listed, [](const auto& t) { return t->closed; });
    std::erase_if(managed, [](const auto& t) { return t->closed; });
  }

  // A session on the source, its listener set.
  std::unique_ptr<Copy> Open(ext_image_capture_source_v1* source) {
    auto c = std::make_unique<Copy>();
    // The Copy owns the source from here on and destroys it.
    c->source = source;
    // The options are 0, so the compositor is not asked to paint the pointer into the frame.
    c->session = ext_image_copy_capture_manager_v1_create_session(copier, source, 0);
    ext_image_copy_capture_session_v1_add_listener(c->session, &kSessionListener, c.get());
    return c;
  }

  // The frame asked for into the buffer, which has the session's layout.
  static void Capture(Copy& c, const Buffer& b) {
    // Called once per Copy: a second call would overwrite the first frame without destroying it.
    c.frame = ext_image_copy_capture_session_v1_create_frame(c.session);
    ext_image_copy_capture_frame_v1_add_listener(c.frame, &kFrameListener, &c);
    ext_image_copy_capture_frame_v1_attach_buffer(c.frame, b.buffer);
    // The kept buffer may hold an older picture, or none, so the whole of it is marked as needing
    // a copy. Attaching and damaging must both come before the capture request, which takes the
    // frame as set up so far.
    ext_image_copy_capture_frame_v1_damage_buffer(c.frame, 0, 0,
                                                  static_cast<std::int32_t>(c.shm.width),
                                                  static_cast<std::int32_t>(c.shm.height));
    ext_image_copy_capture_frame_v1_capture(c.frame);
  }

  // The window that the compositor has activated, when it can be told.
  std::optional<TBitmap> GrabWindow(Wire& wire, std::uint64_t screenPixels,
                                    Clock::time_point deadline) {
    // The toplevels' last events (the window just activated) first.
    bool synced = false;
    // The compositor handles requests in order, so the events it sent before reaching this request
    // arrive ahead of the callback. The unique_ptr destroys the callback however the function is
    // left, so nothing writes to synced afterwards.
    const std::unique_ptr<wl_callback, void (*)(wl_callback*)> sync(wl_display_sync(wire.Display()),
                                                                    wl_callback_destroy);
    wl_callback_add_listener(sync.get(), &kSyncListener, &synced);
    wire.Await([&] { return synced; }, deadline);
    // After the sync, so that windows whose closing was just reported go too, and before any
    // pointer to an entry is collected below.
    DropClosed();
    // The two vectors run in parallel and skip windows not yet described. If the first of three is
    // undescribed, index 1 means the third window, so the result of ActiveToplevel must index
    // described, not listed.
    std::vector<ToplevelName> listedNames;
    std::vector<const Listed*> described;
    for (const auto& t : listed)
      if (t->done) {
        listedNames.push_back(t->name);
        described.push_back(t.get());
      }
    std::vector<ManagedToplevel> managedShown;
    for (const auto& t : managed)
      if (t->done) managedShown.push_back(t->shown);
    const std::optional<std::size_t> active = ActiveToplevel(listedNames, managedShown);
    // No error: Grab then copies the outputs instead.
    if (!active) return std::nullopt;

    std::unique_ptr<Copy> c =
        Open(ext_foreign_toplevel_image_capture_source_manager_v1_create_source(
            toplevelSources, described[*active]->handle));
    // Waits for either event, since a stopped session need not send "done".
    wire.Await([&] { return c->announced || c->stopped; }, deadline);
    // Nothing has been copied yet, so falling back to the whole screen is still open.
    if (c->stopped || !c->offered) return std::nullopt;
    CheckSize(c->shm);
    // A window may be larger than the screen, but only up to four times its pixels. For a 1920 by
    // 1080 screen (2073600 pixels) the limit is 8294400, so 3840 by 2160 just passes. The product
    // is taken in 64 bits so that it cannot wrap.
    if (std::uint64_t{c->shm.width} * c->shm.height > screenPixels * 4)
      throw Exception(kSnapshotUnreadable);
    // The session announces no stride. Rows are packed at four bytes a pixel, so 1920 pixels make
    // 7680 bytes. It must be set before Take, which is given this layout.
    c->shm.stride = c->shm.width * 4;
    Buffer& b = wire.Take(window, c->shm);
    Capture(*c, b);
    // A session can still stop after the capture request, and then neither "ready" nor "failed"
    // need follow.
    wire.Await([&] { return c->ready || c->failed || c->stopped; }, deadline);
    // From here a failure raises, and Grab does not go on to the outputs.
    if (!c->ready) throw Exception(kSnapshotRefused);
    // Read only once the frame is ready, because the transform event comes before "ready".
    const std::optional<bool> inverted = RowsInverted(c->transform);
    if (!inverted) return std::nullopt;
    c->shm.yInverted = *inverted;

    TBitmap bitmap;
    const ShmFrame& f = c->shm;
    // A frame already in the bitmap's layout is handed over as the shared pixel block itself; any
    // other is written into a newly sized bitmap by CopyFrame.
    if (BitmapLayout(f)) {
      bitmap.SetPixels(static_cast<int>(f.width), static_cast<int>(f.height), 32, window[1].pixels);
    } else {
      bitmap.SetSize(static_cast<int>(f.width), static_cast<int>(f.height), 32);
      CopyFrame(f, window[1].pixels->data(), bitmap, 0, 0);
    }
    // The masks for red, green and blue, in that order: a pixel 0x00112233 has red 0x11, green
    // 0x22 and blue 0x33. Both branches above need them.
    bitmap.SetBitFields({0x00FF0000, 0x0000FF00, 0x000000FF});
    return bitmap;
  }

  // Every output, one session each, all asked for at once.
  std::optional<TBitmap> GrabOutputs(Wire& wire, const Outputs& outputs, std::uint64_t screenPixels,
                                     Clock::time_point deadline) {
    // copies[i] belongs to outputs[i] throughout; the loops below rely on the same order.
    std::vector<std::unique_ptr<Copy>> copies;
    for (const auto& o : outputs)
      copies.push_back(
          Open(ext_output_image_capture_source_manager_v1_create_source(outputSources, o->output)));
    wire.Await(
        [&] {
          return std::all_of(copies.begin(), copies.end(),
                             [](const auto& c) { return c->announced || c->stopped; });
        },
        deadline);
    // Checked before any buffer is taken. Nothing has been copied, so this gives nothing instead
    // of raising, unlike the same check after the capture.
    for (const auto& o : outputs)
      if (o->gone) return std::nullopt;
    std::uint64_t pixels = 0;
    for (const auto& c : copies) {
      // Refused, or in no format of ours: another protocol or the portal
      // may do better.
      if (c->stopped || !c->offered) return std::nullopt;
      CheckSize(c->shm);
      c->shm.stride = c->shm.width * 4;
      // The limit holds for the outputs together: two of 1920 by 1080 add up to 4147200 pixels.
      pixels += std::uint64_t{c->shm.width} * c->shm.height;
    }
    if (pixels > screenPixels * 4) throw Exception(kSnapshotUnreadable);
    // A loop of its own, so that no frame is requested until every output has passed the checks
    // above.
    for (std::size_t i = 0; i < copies.size(); ++i)
      Capture(*copies[i], wire.Take(outputs[i]->kept, copies[i]->shm));
    wire.Await(
        [&] {
          return std::all_of(copies.begin(), copies.end(),
                             [](const auto& c) { return c->ready || c->failed || c->stopped; });
        },
        deadline);
    // One output that fails spoils the whole snapshot; no partial screen is returned.
    for (const auto& c : copies)
      if (!c->ready) throw Exception(kSnapshotRefused);
    // An output removed meanwhile: the layout is not what was copied.
    for (const auto& o : outputs)
      if (o->gone) throw Exception(kSnapshotRefused);
    std::vector<ShmFrame> frames;
    for (const auto& c : copies) {
      const std::optional<bool> inverted = RowsInverted(c->transform);
      if (!inverted) return std::nullopt;
      c->shm.yInverted = *inverted;
      // Added after yInverted is set, since the vector stores a copy of the frame's description.
      frames.push_back(c->shm);
    }
    return wire.Assemble(frames);
  }
};

ExtCapture::ExtCapture() : state_(std::make_unique<State>()) {}

// Defined here, where State is complete, as the unique_ptr needs. It destroys no manager objects:
// Close does that and has to run while the connection is still open.
ExtCapture::~ExtCapture() = default;

void ExtCapture::Bind(wl_registry* registry, std::uint32_t name, std::string_view interface,
                      std::uint32_t /*version*/) {
  State& s = *state_;
  // Binds at version 1 whatever the compositor offers, so no event outside the listener tables can
  // arrive.
  const auto bind = [&](const wl_interface& i) { return wl_registry_bind(registry, name, &i, 1); };
  // The null checks here and below keep the first global of each interface; a second one would
  // otherwise replace a live object.
  if (interface == ext_image_copy_capture_manager_v1_interface.name && s.copier == nullptr) {
    s.copier = static_cast<ext_image_copy_capture_manager_v1*>(
        bind(ext_image_copy_capture_manager_v1_interface));
  } else if (interface == ext_output_image_capture_source_manager_v1_interface.name &&
             s.outputSources == nullptr) {
    s.outputSources = static_cast<ext_output_image_capture_source_manager_v1*>(
        bind(ext_output_image_capture_source_manager_v1_interface));
  } else if (interface == ext_foreign_toplevel_image_capture_source_manager_v1_interface.name &&
             s.toplevelSources == nullptr) {
    s.toplevelSources = static_cast<ext_foreign_toplevel_image_capture_source_manager_v1*>(
        bind(ext_foreign_toplevel_image_capture_source_manager_v1_interface));
  } else if (interface == ext_foreign_toplevel_list_v1_interface.name && s.list == nullptr) {
    s.list =
        static_cast<ext_foreign_toplevel_list_v1*>(bind(ext_foreign_toplevel_list_v1_interface));
    // Set right after binding, before the next dispatch, so that the windows the compositor
    // announces first are not lost. The same holds for the manager below.
    ext_foreign_toplevel_list_v1_add_listener(s.list, &State::kListListener, &s);
  } else if (interface == zwlr_foreign_toplevel_manager_v1_interface.name && s.manager == nullptr) {
    s.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        bind(zwlr_foreign_toplevel_manager_v1_interface));
    zwlr_foreign_toplevel_manager_v1_add_listener(s.manager, &State::kManagerListener, &s);
  }
}

bool ExtCapture::OffersOutputs() const {
  return state_->copier != nullptr && state_->outputSources != nullptr;
}

std::optional<TBitmap> ExtCapture::Grab(Wire& wire, const Outputs& outputs, bool activeWindowOnly,
                                        std::uint64_t screenPixels) {
  // One deadline for the whole call: when the window attempt falls through, the outputs get only
  // the time that is left.
  const Clock::time_point deadline = Clock::now() + kAnswerBound;
  if (activeWindowOnly && state_->OffersWindows()) {
    std::optional<TBitmap> window = state_->GrabWindow(wire, screenPixels, deadline);
    if (window) return window;
  }
  return state_->GrabOutputs(wire, outputs, screenPixels, deadline);
}

void ExtCapture::ReleaseSpare() {
  // A count of 1 means that only this buffer holds the pixels; a higher one means they are still
  // in use elsewhere.
  for (Buffer& b : state_->window)
    if (b.pixels.use_count() == 1) DropBuffer(b);
}

void ExtCapture::Close() {
  State& s = *state_;
  for (Buffer& b : s.window) DropBuffer(b);
  // The toplevel handles go before the list and the manager that announced them.
  s.listed.clear();
  s.managed.clear();
  if (s.list != nullptr) ext_foreign_toplevel_list_v1_destroy(s.list);
  if (s.manager != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(s.manager);
  if (s.toplevelSources != nullptr)
    ext_foreign_toplevel_image_capture_source_manager_v1_destroy(s.toplevelSources);
  if (s.outputSources != nullptr)
    ext_output_image_capture_source_manager_v1_destroy(s.outputSources);
  if (s.copier != nullptr) ext_image_copy_capture_manager_v1_destroy(s.copier);
  // Sets every pointer back to null, so that Bind can fill the same object again for a new
  // connection.
  s = State{};
}

}  // namespace wlr
