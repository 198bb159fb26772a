#pragma once
// Zero-filled byte storage for image-sized buffers: bitmap pixels and memory
// streams. A block of 1.75 MiB or more is mapped from the system directly,
// aligned to 2 MiB and marked for transparent huge pages: its fresh pages are
// already zero, a screen image costs a few dozen page faults instead of
// thousands, and the memory goes back to the system when the block is freed.
// Smaller blocks come from calloc.
//
// A block that is about to be written whole (`Pages::kPopulated`) has its
// pages faulted in at once, by a few threads side by side and on small pages
// (`PopulatePages`), unless the process freed a block as large within the
// last second: then it stays as above. Where the system hands freed memory
// back to its host, a fresh huge page costs more to be backed again than
// small pages faulted in side by side, while memory freed a moment ago
// comes back cheapest as huge pages (a loop of saves).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// How the pages of a fresh block come: one fault at a time when first
// touched, or all of them before the block is handed out.
enum class Pages { kOnTouch, kPopulated };

class PageBuffer {
 public:
  PageBuffer() = default;
  // At least size bytes, all zero. EOutOfMemory when they cannot be had.
  explicit PageBuffer(std::size_t size, Pages pages = Pages::kOnTouch);
  // Bytes that another owner holds (a shared-memory screen image), used in
  // place and not zeroed: the buffer keeps owner alive until it lets go of them.
  PageBuffer(std::uint8_t* data, std::size_t size, std::shared_ptr<void> owner);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  // Usable bytes: at least the size asked for; 0 without a block.
  std::size_t size() const { return size_; }

  // Grows to at least size bytes. The first keep bytes (keep <= size()) are
  // kept; no byte after them gains a value other than zero, and every new
  // byte is zero. EOutOfMemory leaves the buffer as it was.
  void Grow(std::size_t size, std::size_t keep, Pages pages = Pages::kOnTouch);
  // Frees the block.
  void Reset();

  // Bytes of the blocks that buffers of this process hold now (not counting
  // bytes held elsewhere): what images and streams cost, for tests and
  // benchmarks.
  static std::size_t HeldBytes();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::shared_ptr<void> owner_;  // of bytes held elsewhere
};

// Faults in the whole pages inside the bytes from start, for writing, on
// small pages, never changing their content: for fresh memory about to be
// written whole (a new shared segment, a populated block). A large range is
// split among a few threads. Where the system cannot populate a range at
// once, the pages are left to fault on first touch.
void PopulatePages(void* start, std::size_t bytes) noexcept;

// The processors online, at least 1, asked once: the C++ library reads a
// file for it on every call, for work split among threads on each capture.
unsigned ProcessorCount() noexcept;

// Work over image-sized memory is split among at most this many threads:
// more add no speed.
inline constexpr std::size_t kMaxWorkThreads = 4;

// Calls work(first, count) for consecutive runs that together cover the
// units 0 .. units - 1, side by side on up to kMaxWorkThreads threads and the
// processors online, the calling thread taking the last run; a run is at
// least minBytes long at unitBytes a unit (below that, a thread costs more
// than it saves). When no thread can be started the calling one does the
// rest. Returns once every run is done; work must not throw.
template <class Work>
void SplitWork(std::size_t units, std::size_t unitBytes, std::size_t minBytes, const Work& work) {
  const std::size_t threads = std::min<std::size_t>(
      {kMaxWorkThreads, ProcessorCount(), std::max<std::size_t>(1, units * unitBytes / minBytes)});
  const std::size_t share = (units + threads - 1) / threads;
  std::vector<std::thread> helpers;
  std::size_t done = 0;
  for (std::size_t i = 0; i + 1 < threads && done + share < units; ++i, done += share) {
    try {
      helpers.emplace_back([&work, done, share] { work(done, share); });
    } catch (...) {
      break;  // no thread to be had: this one does the rest
    }
  }
  work(done, units - done);
  for (std::thread& t : helpers) t.join();
}

// Marks the whole huge pages inside the bytes from start for transparent huge
// pages, for image memory that another allocator hands out (the JPEG
// library's whole-image arrays). Done before the bytes are first touched, it
// spares the page faults; it is a hint and never changes their content.
void AdviseHugePages(void* start, std::size_t bytes);

// Idle image-sized memory that its owner lends until it needs it again (the
// screen snapshot's shared segment that no capture holds). A memory stream
// that holds one image for a moment (the JPEG component's BMP image) asks
// here before it maps fresh pages, which cost a fault each on first touch,
// and far more where the system hands freed memory back to its host. The
// lender answers with a buffer of at least the size asked, whose bytes are
// stale, or with nothing; it leaves a lent buffer alone until the borrower
// lets go of it.
using SpareMemoryLender = std::function<std::shared_ptr<PageBuffer>(std::size_t size)>;
void SetSpareMemoryLender(SpareMemoryLender lender);
// A lent buffer of at least size bytes, or nothing.
std::shared_ptr<PageBuffer> BorrowSpareMemory(std::size_t size);
