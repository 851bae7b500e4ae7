#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/channels.h"

namespace fakes {

// A chunk store that moves its bytes to a new place at every request for
// room, so that nothing can rely on an old address, and offers `extra_room`
// bytes beyond what is asked. It holds a chunk only where a receive left it,
// at its end.
class MovingStore final : public channels::ChunkStore {
 public:
  std::span<std::uint8_t> room_at_end(std::size_t count) override {
    ++requests;
    if (out_of_memory) return {};
    std::vector<std::uint8_t> moved(std::max(block.size(), size + count + extra_room));
    std::copy(block.begin(), block.end(), moved.begin());
    block.swap(moved);
    return {block.data() + size, block.size() - size};
  }

  // Takes a chunk; false when it does not lie at the store's end.
  bool append(std::string_view chunk) {
    if (chunk.empty()) return true;
    if (reinterpret_cast<const std::uint8_t*>(chunk.data()) != block.data() + size) return false;
    size += chunk.size();
    return true;
  }

  std::string bytes() const { return std::string(block.begin(), block.begin() + size); }

  std::vector<std::uint8_t> block;
  std::size_t size = 0;
  std::size_t extra_room = 0;
  int requests = 0;
  bool out_of_memory = false;
};

// Receives one chunk into `store` and appends it there, as the program
// does; the chunk's bytes, or "<not at the store's end>" when the receive
// put them anywhere else.
inline std::string take_chunk(channels::ChannelServices& services, std::int16_t channel,
                              std::int32_t limit, MovingStore& store) {
  const std::string_view chunk = channels::receive_chunk(services, channel, limit, store);
  if (!store.append(chunk)) return "<not at the store's end>";
  return std::string(chunk);
}

}  // namespace fakes
