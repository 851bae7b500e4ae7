#include "fetcher/byte_buffer.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace fetcher {

namespace {

constexpr std::size_t first_capacity = 64 * 1024;

}  // namespace

ByteBuffer::ByteBuffer(platform::Memory& memory) : memory_(memory) {}

ByteBuffer::~ByteBuffer() {
  memory_.release(block_);
}

bool ByteBuffer::reserve(std::size_t count) {
  const std::size_t capacity = block_.size;
  if (count <= capacity - size_) return true;
  if (count > SIZE_MAX - size_) return false;
  const std::size_t needed = size_ + count;
  std::size_t wanted = capacity < first_capacity ? first_capacity : capacity;
  while (wanted < needed && wanted <= SIZE_MAX / 2) wanted *= 2;
  if (wanted < needed) wanted = needed;
  if (memory_.grow(block_, wanted)) return true;
  // Near the limit, ask for just what is needed before giving up.
  return wanted > needed && memory_.grow(block_, needed);
}

std::span<std::uint8_t> ByteBuffer::room_at_end(std::size_t count) {
  if (!reserve(count)) return {};
  return {block_.bytes + size_, block_.size - size_};
}

bool ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return true;
  const auto* from = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t* block = block_.bytes;
  // Bytes inside the block (a receive put them in the room at the end) are
  // found again by their place, since growing may move the block.
  const bool inside = block != nullptr && std::greater_equal<>()(from, block) &&
                      std::less<>()(from, block + block_.size);
  const std::size_t offset = inside ? static_cast<std::size_t>(from - block) : 0;
  if (inside && offset == size_ && bytes.size() <= block_.size - size_) {
    size_ += bytes.size();
    return true;
  }
  if (!reserve(bytes.size())) return false;
  std::memmove(block_.bytes + size_, inside ? block_.bytes + offset : from, bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace fetcher
