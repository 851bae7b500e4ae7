#pragma once

// The one way into the Windows headers for the backend: Winsock 2 must come
// before windows.h, and the min/max macros would break the standard library.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstdint>

#include "platform/handle.h"
#include "platform/sockets.h"
#include "platform/unique_resource.h"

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

struct HandleTraits {
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { CloseHandle(handle); }
};

// Owns a kernel handle and closes it once. Handles that the portable layers
// own travel through the seam as plain numbers instead and are closed there.
using UniqueHandle = UniqueResource<HandleTraits>;

struct SocketTraits {
  static SOCKET invalid() { return INVALID_SOCKET; }
  static bool valid(SOCKET socket) { return socket != INVALID_SOCKET; }
  static void close(SOCKET socket) { closesocket(socket); }
};

// Owns a socket and closes it once.
using UniqueSocket = UniqueResource<SocketTraits>;

}  // namespace platform::win32
