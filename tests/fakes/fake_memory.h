#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/memory.h"

namespace fakes {

// Memory whose blocks always move when they grow, as a system's may when the
// room after a block is taken. The place a block leaves stays readable, every
// byte of it overwritten with `left_behind`, so that bytes read from where
// the block was show by their value in any build, sanitized or not.
class MovingMemory final : public platform::Memory {
 public:
  // A value that fakes::byte_pattern never holds (it runs from 0 to 250).
  static constexpr std::uint8_t left_behind = 0xFE;

  bool grow(platform::MemoryBlock& block, std::size_t size) override;
  void release(platform::MemoryBlock& block) noexcept override;

  int moves = 0;  // growths that moved a block holding bytes

 private:
  // Every block ever handed out, kept until the fake ends.
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

}  // namespace fakes
