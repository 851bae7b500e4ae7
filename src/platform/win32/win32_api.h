#pragma once

// The one way into the Windows headers for the backend: Winsock 2 must come
// before windows.h, and the min/max macros would break the standard library.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdint>
#include <utility>

#include "platform/handle.h"
#include "platform/sockets.h"

namespace platform::win32 {

// The seam stores handles and sockets as integers of pointer width, which is
// what HANDLE and SOCKET are underneath; INVALID_HANDLE_VALUE and
// INVALID_SOCKET both become -1 on the way out.
inline HANDLE native_handle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
inline Handle seam_handle(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}
inline SOCKET native_socket(Socket socket) {
  return static_cast<SOCKET>(socket);
}
inline Socket seam_socket(SOCKET socket) {
  return static_cast<Socket>(socket);
}

// Owns a kernel handle and closes it once. Handles that the portable layers
// own travel through the seam as plain numbers instead and are closed there.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Owns a socket and closes it once.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SOCKET socket) : socket_(socket) {}
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueSocket() { reset(); }

  SOCKET get() const { return socket_; }
  bool valid() const { return socket_ != INVALID_SOCKET; }
  SOCKET release() { return std::exchange(socket_, INVALID_SOCKET); }
  void reset(SOCKET socket = INVALID_SOCKET) {
    if (valid()) closesocket(socket_);
    socket_ = socket;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace platform::win32
