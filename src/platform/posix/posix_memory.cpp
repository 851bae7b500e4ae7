#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/memory.h"

namespace platform {

namespace {

std::size_t page_size() {
  static const std::size_t size = [] {
    const long reported = ::sysconf(_SC_PAGESIZE);
    return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{4096};
  }();
  return size;
}

// Where the system offers transparent huge pages on request, the answer's
// memory asks for them: each fresh 4 KB page would fault on its own.
void ask_for_huge_pages([[maybe_unused]] void* bytes, [[maybe_unused]] std::size_t size) {
#if defined(MADV_HUGEPAGE)
  static_cast<void>(::madvise(bytes, size, MADV_HUGEPAGE));
#endif
}

void* map_fresh(std::size_t size) {
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  ask_for_huge_pages(mapped, size);
  return mapped;
}

// The mapping at `bytes`, `mapped` bytes long of which the first `used` hold
// the block, made `to` bytes long; null when the system refuses, with the old
// mapping untouched.
void* remap(void* bytes, std::size_t mapped, [[maybe_unused]] std::size_t used, std::size_t to) {
#if defined(MREMAP_MAYMOVE)
  // Moves page tables, never bytes; the mapping keeps its huge-page advice.
  void* moved = ::mremap(bytes, mapped, to, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
#else
  void* moved = map_fresh(to);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, bytes, used);
  ::munmap(bytes, mapped);
  return moved;
#endif
}

// The first mapping is at least this long, and the block grows in it without
// a call: moving a mapping's page tables (mremap) flushes the address cache,
// which on a virtual machine costs more than a page of tens of kilobytes
// takes to receive. Pages never touched cost nothing.
constexpr std::size_t first_mapping = std::size_t{1} << 20;

class PosixMemory final : public Memory {
 public:
  bool grow(MemoryBlock& block, std::size_t size) override {
    if (size <= block.size) return true;
    const std::size_t page = page_size();
    if (size > SIZE_MAX - (page - 1)) return false;
    const std::size_t rounded = (size + page - 1) / page * page;
    if (rounded <= block.reserved) {
      block.size = rounded;
      return true;
    }
    std::size_t mapped = rounded;
    void* grown = nullptr;
    if (block.bytes != nullptr) {
      grown = remap(block.bytes, block.reserved, block.size, rounded);
    } else {
      // Where the first mapping's length is not to be had, just what is asked.
      mapped = rounded < first_mapping ? first_mapping : rounded;
      grown = map_fresh(mapped);
      if (grown == nullptr && mapped != rounded) grown = map_fresh(mapped = rounded);
    }
    if (grown == nullptr) return false;
    block.bytes = static_cast<std::uint8_t*>(grown);
    block.size = rounded;
    block.reserved = mapped;
    return true;
  }

  void release(MemoryBlock& block) noexcept override {
    if (block.bytes != nullptr) ::munmap(block.bytes, block.reserved);
    block = MemoryBlock{};
  }
};

}  // namespace

Memory& system_memory() {
  static PosixMemory memory;
  return memory;
}

}  // namespace platform
