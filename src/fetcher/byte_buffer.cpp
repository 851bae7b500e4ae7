#include "fetcher/byte_buffer.h"

#include <cstdint>
#include <cstring>

namespace fetcher {

namespace {

constexpr std::size_t first_capacity = 64 * 1024;

}  // namespace

bool ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > capacity_ - size_) {
    if (bytes.size() > SIZE_MAX - size_) return false;
    const std::size_t needed = size_ + bytes.size();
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
    data_.reset(static_cast<unsigned char*>(grown));
    capacity_ = wanted;
  }
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace fetcher
