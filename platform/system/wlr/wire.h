#pragma once
// What the copy protocols share of the program's Wayland connection
// (snapshot.cpp): the outputs, the shared-memory buffers kept for them and
// the wait for the compositor's events. Within wlr/ only.

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frame.h"
#include "platform/core/graphics.h"
#include "platform/core/pagebuffer.h"

namespace wlr {

using Clock = std::chrono::steady_clock;

// How long a snapshot waits for the compositor, and the largest side taken.
constexpr std::chrono::seconds kAnswerBound{5};
constexpr std::uint32_t kMaxSide = 16384;

// A wl_buffer over shared memory, for frames of one layout.
struct Buffer {
  ShmFrame layout;
  wl_buffer* buffer = nullptr;
  std::shared_ptr<PageBuffer> pixels;  // keeps the mapping alive
};

// Two buffers taking turns: the one holding the last copy stays while a
// bitmap reads it, the other takes the next.
using BufferPair = Buffer[2];  // older, newer

inline void DropBuffer(Buffer& b) {
  if (b.buffer != nullptr) wl_buffer_destroy(b.buffer);
  b = {};
}

struct Output {
  wl_output* output = nullptr;
  std::uint32_t name = 0;  // the registry's
  std::int32_t x = 0, y = 0, width = 0, height = 0, transform = 0, scale = 1;
  bool gone = false;  // removed by the compositor; dropped before the next snapshot
  BufferPair kept;
};

using Outputs = std::vector<std::unique_ptr<Output>>;

// The connection as a copy protocol uses it.
class Wire {
 public:
  virtual wl_display* Display() = 0;
  // Handles the compositor's events until done() or the deadline. The
  // connection's end or the deadline raise kSnapshotNoAnswer (an ended
  // connection is closed by the next snapshot).
  virtual void Await(const std::function<bool()>& done, Clock::time_point deadline) = 0;
  // A buffer of the frame's layout that no bitmap holds, made when there is
  // none: afterwards kept[1].
  virtual Buffer& Take(BufferPair& kept, const ShmFrame& frame) = 0;
  // The outputs' last copies (kept[1], described by frames, one per output
  // in order) as one bitmap of the layout.
  virtual TBitmap Assemble(const std::vector<ShmFrame>& frames) = 0;

 protected:
  ~Wire() = default;
};

}  // namespace wlr
