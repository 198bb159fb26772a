#include "platform/core/pagebuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/exceptions.h"

// Under AddressSanitizer every block comes from calloc, so that its bounds
// are checked.
#if defined(__SANITIZE_ADDRESS__)
#define PAGEBUFFER_CALLOC_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAGEBUFFER_CALLOC_ONLY 1
#endif
#endif
#ifdef PAGEBUFFER_CALLOC_ONLY
constexpr bool kCallocOnly = true;
#else
constexpr bool kCallocOnly = false;
#endif

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
// Blocks from here on are mapped: the smallest ones fill one huge page.
constexpr std::size_t kMappedFrom = kHugePage - kHugePage / 8;

bool Mapped(std::size_t size) {
  return !kCallocOnly && size >= kMappedFrom;
}

// The mapping for size bytes ends on a huge page when rounding up to it adds
// at most a seventh of the size; otherwise on a small page, and the tail
// takes small pages.
std::size_t MappedLength(std::size_t size) {
  const std::size_t huge = (size + kHugePage - 1) & ~(kHugePage - 1);
  return huge - size <= size / 7 ? huge : (size + kPage - 1) & ~(kPage - 1);
}

struct Block {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool mapped = false;
};

// Maps one huge page more than needed and cuts the ends off, so that the
// block starts on a huge page boundary.
Block MapAligned(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() / 2) return {};
  const std::size_t length = MappedLength(size);
  void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) return {};
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t end = start + length + kHugePage;
  if (aligned > start) ::munmap(p, aligned - start);
  if (end > aligned + length)
    ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  auto* data = reinterpret_cast<std::uint8_t*>(aligned);
  (void)::madvise(data, length, MADV_HUGEPAGE);  // a hint: without it, small pages
  return {data, length, true};
}

// A large range is faulted in by a few threads side by side, each taking at
// least this much: below it, starting one costs more than it saves.
constexpr std::size_t kPopulateShare = std::size_t{2} << 20;

void PopulateRange(std::uint8_t* start, std::size_t bytes) {
  if (bytes > 0) (void)::madvise(start, bytes, MADV_POPULATE_WRITE);
}

// When the last mapped block of this process was freed, and the largest
// size freed in the second before. A block of that size asked for soon
// after most likely gets the same pages back, still at hand (a system hands
// freed memory to its host only after a while): those are cheapest as huge
// pages faulted on touch.
constexpr std::chrono::milliseconds kJustNow{1000};
std::atomic<std::int64_t> freedAt{std::numeric_limits<std::int64_t>::min()};
std::atomic<std::size_t> freedBytes{0};

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Keeps the largest size freed within the last second.
void NoteFreed(std::size_t size) {
  const std::int64_t now = Now();
  if (freedAt == std::numeric_limits<std::int64_t>::min() || now - freedAt >= kJustNow.count() ||
      freedBytes < size)
    freedBytes = size;
  freedAt = now;
}

bool FreedJustNow(std::size_t size) {
  const std::int64_t at = freedAt;
  return at != std::numeric_limits<std::int64_t>::min() && Now() - at < kJustNow.count() &&
         freedBytes >= size;
}

// Fresh mapped pages about to be written whole: populated, unless as much
// was freed just now.
void PrepareFresh(std::uint8_t* data, std::size_t size, Pages pages) {
  if (pages == Pages::kPopulated && !FreedJustNow(size)) PopulatePages(data, size);
}

// Bytes of all blocks of our own that are alive.
std::atomic<std::size_t> heldBytes{0};

// size zero bytes, or no block (data null) when they cannot be had.
Block Allocate(std::size_t size, Pages pages) {
  if (size == 0) return {};
  const Block block = Mapped(size)
                          ? MapAligned(size)
                          : Block{static_cast<std::uint8_t*>(std::calloc(size, 1)), size, false};
  if (block.data == nullptr) return block;
  heldBytes += block.size;
  if (block.mapped) PrepareFresh(block.data, block.size, pages);
  return block;
}

void Free(const Block& block) {
  if (block.data == nullptr) return;
  heldBytes -= block.size;
  if (block.mapped) {
    NoteFreed(block.size);
    ::munmap(block.data, block.size);
  } else {
    std::free(block.data);
  }
}

}  // namespace

PageBuffer::PageBuffer(std::size_t size, Pages pages) {
  const Block block = Allocate(size, pages);
  if (size > 0 && block.data == nullptr) throw EOutOfMemory();
  data_ = block.data;
  size_ = block.size;
  mapped_ = block.mapped;
}

PageBuffer::PageBuffer(std::uint8_t* data, std::size_t size, std::shared_ptr<void> owner)
    : data_(data), size_(size), owner_(std::move(owner)) {}

PageBuffer::~PageBuffer() {
  Reset();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      owner_(std::move(other.owner_)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void PageBuffer::Grow(std::size_t size, std::size_t keep, Pages pages) {
  if (size <= size_) return;
  // A mapping that can extend where it lies keeps its pages: nothing is copied.
  if (mapped_ && size <= std::numeric_limits<std::size_t>::max() / 2) {
    const std::size_t length = MappedLength(size);
    if (::mremap(data_, size_, length, 0) != MAP_FAILED) {
      heldBytes += length - size_;
      PrepareFresh(data_ + size_, length - size_, pages);
      size_ = length;
      return;
    }
  }
  const Block fresh = Allocate(size, pages);
  if (fresh.data == nullptr) throw EOutOfMemory();
  if (keep > 0) std::memcpy(fresh.data, data_, keep);
  Reset();
  data_ = fresh.data;
  size_ = fresh.size;
  mapped_ = fresh.mapped;
}

void PageBuffer::Reset() {
  // Bytes held elsewhere are the owner's to free (an owner may hold no pointer).
  if (owner_.use_count() != 0)
    owner_.reset();
  else
    Free({data_, size_, mapped_});
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

std::size_t PageBuffer::HeldBytes() {
  return heldBytes;
}

void PopulatePages(void* start, std::size_t bytes) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  if (bytes < kPage || begin > std::numeric_limits<std::uintptr_t>::max() - bytes) return;
  const std::uintptr_t first = (begin + kPage - 1) & ~std::uintptr_t{kPage - 1};
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{kPage - 1};
  if (last <= first) return;
  auto* from = reinterpret_cast<std::uint8_t*>(first);
  const std::size_t length = last - first;
  // Small pages: see the header.
  (void)::madvise(from, length, MADV_NOHUGEPAGE);
  // Shares of whole pages.
  SplitWork(length / kPage, kPage, kPopulateShare, [from](std::size_t first, std::size_t count) {
    PopulateRange(from + first * kPage, count * kPage);
  });
}

unsigned ProcessorCount() noexcept {
  static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

void AdviseHugePages(void* start, std::size_t bytes) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(start);
  if (bytes < kHugePage || begin > std::numeric_limits<std::uintptr_t>::max() - bytes) return;
  const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{kHugePage - 1};
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {
SpareMemoryLender& Lender() {
  static auto* lender = new SpareMemoryLender;  // never destroyed: lent to the end
  return *lender;
}
}  // namespace

void SetSpareMemoryLender(SpareMemoryLender lender) {
  Lender() = std::move(lender);
}

std::shared_ptr<PageBuffer> BorrowSpareMemory(std::size_t size) {
  const SpareMemoryLender& lender = Lender();
  if (!lender || size == 0) return nullptr;
  std::shared_ptr<PageBuffer> spare = lender(size);
  return spare && spare->size() >= size ? spare : nullptr;
}
