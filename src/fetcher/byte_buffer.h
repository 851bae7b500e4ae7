#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace fetcher {

// A growing byte string for the whole answer. It grows with realloc, which
// the C library can often do in place (for large blocks by remapping pages),
// so growth neither copies quadratically nor holds a second copy of the
// answer at any moment.
class ByteBuffer {
 public:
  // False when memory runs out; the bytes held so far stay intact.
  bool append(std::string_view bytes);

  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  std::size_t size() const { return size_; }

 private:
  struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
  };

  std::unique_ptr<unsigned char, FreeDeleter> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace fetcher
