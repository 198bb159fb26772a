#include "platform/core/pagebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/core/streams.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool AllZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

void Fill(std::uint8_t* p, std::size_t n, std::uint8_t seed) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 13);
}

bool Filled(const std::uint8_t* p, std::size_t n, std::uint8_t seed) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != static_cast<std::uint8_t>(seed + i * 13)) return false;
  return true;
}

// Sizes on both sides of the point where blocks come from the system.
TEST(PageBuffer, FreshBlocksAreZeroAndLargeEnough) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, 7 * kMiB / 4 - 1, 7 * kMiB / 4,
                           2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 123, 24 * kMiB + 7}) {
    PageBuffer b(size);
    ASSERT_NE(b.data(), nullptr) << size;
    ASSERT_GE(b.size(), size);
    EXPECT_TRUE(AllZero(b.data(), b.size())) << size;
    Fill(b.data(), size, 1);  // every byte asked for is writable
  }
  PageBuffer none(0);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.size(), 0u);
}

TEST(PageBuffer, GrowKeepsTheKeptBytesAndAddsZeros) {
  struct Step {
    std::size_t from, to, keep;
  };
  for (const Step& s : {Step{100, 300, 100}, Step{kMiB, 3 * kMiB, kMiB},
                        Step{3 * kMiB, 9 * kMiB, 3 * kMiB}, Step{3 * kMiB, 9 * kMiB, 1000}}) {
    PageBuffer b(s.from);
    Fill(b.data(), s.keep, 7);
    const std::size_t old = b.size();
    b.Grow(s.to, s.keep);
    ASSERT_GE(b.size(), s.to);
    EXPECT_TRUE(Filled(b.data(), s.keep, 7)) << s.from << " to " << s.to;
    EXPECT_TRUE(AllZero(b.data() + old, b.size() - old)) << s.from << " to " << s.to;
    // Nothing after the kept bytes took a value other than the ones written.
    for (std::size_t i = s.keep; i < old; ++i) ASSERT_EQ(b.data()[i], 0) << i;
  }
}

TEST(PageBuffer, MoveHandsTheBlockOver) {
  PageBuffer a(3 * kMiB);
  std::uint8_t* block = a.data();
  PageBuffer b(std::move(a));
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  PageBuffer c(10);
  c = std::move(b);
  EXPECT_EQ(c.data(), block);
  c.Reset();
  EXPECT_EQ(c.data(), nullptr);
}

// A memory stream fills every byte that growth exposes with zeros, also where
// earlier content lay before it was cut off, in small and in large streams.
TEST(PageBuffer, MemoryStreamGrowthAfterShrinkReadsZeros) {
  for (std::size_t size : {std::size_t{64}, 6 * kMiB}) {
    TMemoryStream s;
    std::string content(size, 'x');
    s.WriteBuffer(content.data(), content.size());
    s.SetSize(static_cast<std::int64_t>(size / 4));
    s.SetSize(static_cast<std::int64_t>(size / 2));
    EXPECT_TRUE(AllZero(s.Memory() + size / 4, size / 4)) << size;
    // A write beyond the end leaves a gap of zeros, also over old content.
    s.SetSize(static_cast<std::int64_t>(size / 8));
    s.SetPosition(static_cast<std::int64_t>(size - 1));
    s.WriteBuffer("y", 1);
    ASSERT_EQ(s.Size(), static_cast<std::int64_t>(size));
    EXPECT_TRUE(std::all_of(s.Memory(), s.Memory() + size / 8, [](auto b) { return b == 'x'; }));
    EXPECT_TRUE(AllZero(s.Memory() + size / 8, size - 1 - size / 8)) << size;
    EXPECT_EQ(s.Memory()[size - 1], 'y');
  }
}

// Written in small pieces across the point where blocks are mapped, then read back whole.
TEST(PageBuffer, MemoryStreamGrowsInPiecesAcrossLargeSizes) {
  TMemoryStream s;
  std::uint8_t piece[4096];
  for (std::size_t i = 0; i < 2000; ++i) {
    Fill(piece, sizeof piece, static_cast<std::uint8_t>(i));
    s.WriteBuffer(piece, sizeof piece);
  }
  ASSERT_EQ(s.Size(), 2000 * 4096);
  s.SetPosition(0);
  for (std::size_t i = 0; i < 2000; ++i) {
    s.ReadBuffer(piece, sizeof piece);
    ASSERT_TRUE(Filled(piece, sizeof piece, static_cast<std::uint8_t>(i))) << i;
  }
}

}  // namespace
