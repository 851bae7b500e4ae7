#include <cstdint>
#include <cstring>

#include "platform/memory.h"
#include "platform/win32/win32_api.h"

namespace platform {

namespace {

// Commits are made in whole pages.
constexpr std::size_t page_size = 4096;

// Address space reserved at the first growth, so that the block grows in
// place for as long as it fits; halved until the system grants it.
constexpr std::size_t first_reservation = std::size_t{1} << (sizeof(void*) >= 8 ? 36 : 28);

// Address space of `wanted` bytes, or less down to `least` when the system
// has not that much free in one piece; null when not even `least`.
void* reserve(std::size_t wanted, std::size_t least, std::size_t& reserved) {
  for (std::size_t size = wanted; size > least; size /= 2) {
    if (void* base = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE)) {
      reserved = size;
      return base;
    }
  }
  reserved = least;
  return VirtualAlloc(nullptr, least, MEM_RESERVE, PAGE_READWRITE);
}

class Win32Memory final : public Memory {
 public:
  bool grow(MemoryBlock& block, std::size_t size) override {
    if (size <= block.size) return true;
    if (size > SIZE_MAX - (page_size - 1)) return false;
    const std::size_t rounded = (size + page_size - 1) / page_size * page_size;
    if (rounded <= block.reserved) {
      // Within the reservation: commit the pages after the block's end.
      if (VirtualAlloc(block.bytes + block.size, rounded - block.size, MEM_COMMIT,
                       PAGE_READWRITE) == nullptr) {
        return false;
      }
      block.size = rounded;
      return true;
    }
    // A new reservation, large enough to grow in place from now on; the
    // bytes move once.
    const std::size_t wanted = rounded <= first_reservation / 2
                                   ? first_reservation
                                   : (rounded <= SIZE_MAX / 2 ? rounded * 2 : rounded);
    std::size_t reserved = 0;
    void* base = reserve(wanted, rounded, reserved);
    if (base == nullptr) return false;
    if (VirtualAlloc(base, rounded, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      VirtualFree(base, 0, MEM_RELEASE);
      return false;
    }
    if (block.bytes != nullptr) {
      std::memcpy(base, block.bytes, block.size);
      VirtualFree(block.bytes, 0, MEM_RELEASE);
    }
    block.bytes = static_cast<std::uint8_t*>(base);
    block.size = rounded;
    block.reserved = reserved;
    return true;
  }

  void release(MemoryBlock& block) noexcept override {
    if (block.bytes != nullptr) VirtualFree(block.bytes, 0, MEM_RELEASE);
    block = MemoryBlock{};
  }
};

}  // namespace

Memory& system_memory() {
  static Win32Memory memory;
  return memory;
}

}  // namespace platform
