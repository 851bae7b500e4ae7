#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "channels/channels.h"

namespace fetcher {

// A growing byte string for the whole answer. It grows with realloc, which
// the C library can often do in place (for large blocks by remapping pages),
// so growth neither copies quadratically nor holds a second copy of the
// answer at any moment. As a chunk store it lets the connection receive
// straight into the room at its end, so that the answer's bytes are written
// once, by the receive itself.
class ByteBuffer final : public channels::ChunkStore {
 public:
  // False when memory runs out; the bytes held so far stay intact. Bytes
  // that already lie right at the end are taken where they are.
  bool append(std::string_view bytes);

  std::uint8_t* room_at_end(std::size_t count) override;

  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  std::size_t size() const { return size_; }

 private:
  struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
  };

  // Makes room for `count` more bytes after the end, keeping every byte of
  // the block, the room included; false when memory runs out.
  bool reserve(std::size_t count);

  std::unique_ptr<std::uint8_t, FreeDeleter> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace fetcher
