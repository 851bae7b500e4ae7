/*
 * Grows a block by copying it into a new allocation that blocks_ owns, so release only clears the
 * caller's view and old addresses stay readable until the object is destroyed.
 */
#include "fakes/fake_memory.h"

#include <cstring>
#include <utility>

namespace fakes {

bool MovingMemory::grow(platform::MemoryBlock& block, std::size_t size) {
  if (size <= block.size) return true;
  auto moved = std::make_unique<std::uint8_t[]>(size);
  if (block.size > 0) {
    std::memcpy(moved.get(), block.bytes, block.size);
    std::memset(block.bytes, left_behind, block.size);
    ++moves;
  }
  block.bytes = moved.get();
  block.size = size;
  blocks_.push_back(std::move(moved));
  return true;
}

void MovingMemory::release(platform::MemoryBlock& block) noexcept {
  block = platform::MemoryBlock{};
}

}  // namespace fakes
