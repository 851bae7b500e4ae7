#pragma once

#include <utility>

namespace platform {

// Owns one system resource (a descriptor, a handle, a socket) and closes it
// once. Traits names the kind: invalid() is the value that owns nothing,
// valid(value) whether a value must be closed, close(value) closes it.
template <class Traits>
class UniqueResource {
 public:
  using Value = decltype(Traits::invalid());

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  Value get() const { return value_; }
  bool valid() const { return Traits::valid(value_); }

  // Gives up ownership without closing.
  Value release() { return std::exchange(value_, Traits::invalid()); }

  void reset(Value value = Traits::invalid()) {
    if (valid()) Traits::close(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::invalid();
};

}  // namespace platform
