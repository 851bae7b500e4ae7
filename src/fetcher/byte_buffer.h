#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "channels/channels.h"
#include "platform/memory.h"

namespace fetcher {

// A growing byte string for the whole answer. Its memory comes from the
// platform, which grows it without copying where the system allows, so
// growth neither copies quadratically nor holds a second copy of the answer
// at any moment. As a chunk store it lets the connection receive straight
// into the room at its end, so that the answer's bytes are written once, by
// the receive itself.
class ByteBuffer final : public channels::ChunkStore {
 public:
  explicit ByteBuffer(platform::Memory& memory = platform::system_memory());
  ~ByteBuffer() override;

  // False when memory runs out; the bytes held so far stay intact. Bytes
  // that already lie right at the end are taken where they are.
  bool append(std::string_view bytes);

  std::span<std::uint8_t> room_at_end(std::size_t count) override;

  // Forgets the bytes held, keeping the memory.
  void clear() { size_ = 0; }

  std::string_view view() const { return {reinterpret_cast<const char*>(block_.bytes), size_}; }
  std::size_t size() const { return size_; }

 private:
  // Makes room for `count` more bytes after the end, keeping every byte of
  // the block, the room included; false when memory runs out. Growth
  // doubles, and near the limit asks for just what is needed.
  bool reserve(std::size_t count);

  platform::Memory& memory_;
  platform::MemoryBlock block_;
  std::size_t size_ = 0;
};

}  // namespace fetcher
