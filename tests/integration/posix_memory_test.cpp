#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

namespace {

// Fills `count` bytes from `from` with a pattern that differs at every
// offset modulo 251, so that a byte moved or lost shows.
void fill(platform::MemoryBlock& block, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    block.bytes[i] = static_cast<std::uint8_t>(i % 251);
}

bool holds_pattern(const platform::MemoryBlock& block, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (block.bytes[i] != static_cast<std::uint8_t>(i % 251)) return false;
  }
  return true;
}

TEST(PosixMemory, APageSizedBlockGrowsInPlaceAndKeepsItsBytes) {
  platform::Memory& memory = platform::system_memory();
  platform::MemoryBlock block;
  ASSERT_TRUE(memory.grow(block, 64 * 1024));
  fill(block, 0, 64 * 1024);
  const std::uint8_t* first = block.bytes;
  ASSERT_TRUE(memory.grow(block, 128 * 1024));
  EXPECT_EQ(block.bytes, first);
  EXPECT_GE(block.size, std::size_t{128 * 1024});
  EXPECT_TRUE(holds_pattern(block, 64 * 1024));
  memory.release(block);
  EXPECT_EQ(block.bytes, nullptr);
  EXPECT_EQ(block.size, 0u);
}

TEST(PosixMemory, GrowthPastTheFirstMappingKeepsEveryByte) {
  platform::Memory& memory = platform::system_memory();
  platform::MemoryBlock block;
  std::size_t size = 4096;
  ASSERT_TRUE(memory.grow(block, size));
  fill(block, 0, size);
  while (size < (std::size_t{8} << 20)) {
    ASSERT_TRUE(memory.grow(block, size * 2));
    fill(block, size, size);
    size *= 2;
    ASSERT_TRUE(holds_pattern(block, size)) << size;
  }
  memory.release(block);
}

// A small block sits at the start of a larger mapping; giving it back gives
// back all of that mapping, not just the pages in use.
TEST(PosixMemory, ReleaseGivesBackTheWholeMapping) {
  platform::Memory& memory = platform::system_memory();
  platform::MemoryBlock block;
  ASSERT_TRUE(memory.grow(block, 4096));
  ASSERT_GT(block.reserved, block.size) << "no room reserved beyond the block to check";
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::uint8_t* const start = block.bytes;
  const std::size_t reserved = block.reserved;
  memory.release(block);
  // Nothing allocates between the release and the look (the address space
  // could be taken again): msync fails with ENOMEM on a page not mapped.
  std::size_t still_mapped = 0;
  for (std::size_t offset = 0; offset < reserved; offset += page) {
    if (::msync(start + offset, page, MS_ASYNC) == 0 || errno != ENOMEM) ++still_mapped;
  }
  EXPECT_EQ(still_mapped, 0u) << "of the mapping's " << reserved / page << " pages, "
                              << still_mapped << " left mapped";
}

// Blocks taken after one was given back, two at once, never share bytes.
TEST(PosixMemory, BlocksGivenBackAndTakenAgainNeverOverlap) {
  platform::Memory& memory = platform::system_memory();
  platform::MemoryBlock given_back;
  ASSERT_TRUE(memory.grow(given_back, 4096));
  memory.release(given_back);
  platform::MemoryBlock a;
  platform::MemoryBlock b;
  ASSERT_TRUE(memory.grow(a, 256 * 1024));
  ASSERT_TRUE(memory.grow(b, 256 * 1024));
  ASSERT_NE(a.bytes, b.bytes);
  const bool apart = a.bytes + a.size <= b.bytes || b.bytes + b.size <= a.bytes;
  EXPECT_TRUE(apart);
  fill(a, 0, a.size);
  for (std::size_t i = 0; i < b.size; ++i) b.bytes[i] = 0xEE;
  EXPECT_TRUE(holds_pattern(a, a.size));
  memory.release(a);
  memory.release(b);
}

}  // namespace
