#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// One block of memory that grows at its end: the answer's store. The
// backends grow it without copying its bytes where the system allows
// (POSIX: an anonymous mapping moved by its page tables; Windows: address
// space reserved once and committed as the block grows).
struct MemoryBlock {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;      // bytes usable from `bytes` on
  std::size_t reserved = 0;  // address space held for growth in place
};

class Memory {
 public:
  virtual ~Memory() = default;

  // Makes `block` at least `size` bytes long, keeping every byte it holds
  // (the block may move). False when the system has no memory for that
  // much; the block is then exactly as it was.
  [[nodiscard]] virtual bool grow(MemoryBlock& block, std::size_t size) = 0;

  // Gives the block back; it is empty afterwards.
  virtual void release(MemoryBlock& block) noexcept = 0;
};

// The system's memory for this build.
[[nodiscard]] Memory& system_memory();

}  // namespace platform
