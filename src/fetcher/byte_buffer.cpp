#include "fetcher/byte_buffer.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace fetcher {

namespace {

constexpr std::size_t first_capacity = 64 * 1024;

}  // namespace

bool ByteBuffer::reserve(std::size_t count) {
  if (count <= capacity_ - size_) return true;
  if (count > SIZE_MAX - size_) return false;
  const std::size_t needed = size_ + count;
  std::size_t wanted = capacity_ < first_capacity ? first_capacity : capacity_;
  while (wanted < needed && wanted <= SIZE_MAX / 2) wanted *= 2;
  if (wanted < needed) wanted = needed;
  void* grown = std::realloc(data_.get(), wanted);
  if (grown == nullptr && wanted > needed) {
    // Near the limit, ask for just what is needed before giving up.
    wanted = needed;
    grown = std::realloc(data_.get(), wanted);
  }
  if (grown == nullptr) return false;
  static_cast<void>(data_.release());
  data_.reset(static_cast<std::uint8_t*>(grown));
  capacity_ = wanted;
  return true;
}

std::uint8_t* ByteBuffer::room_at_end(std::size_t count) {
  if (!reserve(count)) return nullptr;
  return data_.get() + size_;
}

bool ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return true;
  const auto* from = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t* block = data_.get();
  // Bytes inside the block (a receive put them in the room at the end) are
  // found again by their place, since growing may move the block.
  const bool inside = block != nullptr && std::greater_equal<>()(from, block) &&
                      std::less<>()(from, block + capacity_);
  const std::size_t offset = inside ? static_cast<std::size_t>(from - block) : 0;
  if (inside && offset == size_ && bytes.size() <= capacity_ - size_) {
    size_ += bytes.size();
    return true;
  }
  if (!reserve(bytes.size())) return false;
  std::memmove(data_.get() + size_, inside ? data_.get() + offset : from, bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace fetcher
