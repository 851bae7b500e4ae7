// Stand-ins for the glibc-only symbols that Debian's static OpenSSL calls,
// for the statically linked musl program (cmake/openssl.cmake). Each does
// what glibc's does, through musl's plain function; the fortified (_chk)
// forms keep their bounds check and end the process when it fails, as
// glibc's do.

#include <sys/select.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

void* __memcpy_chk(void* to, const void* from, std::size_t count, std::size_t room) {
  if (count > room) std::abort();
  return std::memcpy(to, from, count);
}

void* __memset_chk(void* to, int byte, std::size_t count, std::size_t room) {
  if (count > room) std::abort();
  return std::memset(to, byte, count);
}

int __vfprintf_chk(std::FILE* stream, int /*flag*/, const char* format, va_list arguments) {
  return std::vfprintf(stream, format, arguments);
}

int __fprintf_chk(std::FILE* stream, int flag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = __vfprintf_chk(stream, flag, format, arguments);
  va_end(arguments);
  return written;
}

int __sprintf_chk(char* to, int /*flag*/, std::size_t room, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(to, room, format, arguments);
  va_end(arguments);
  if (written >= 0 && static_cast<std::size_t>(written) >= room) std::abort();
  return written;
}

// The word of an fd_set that holds descriptor `fd` (the FD_SET macros' helper).
long __fdelt_chk(long fd) {
  if (fd < 0 || fd >= FD_SETSIZE) std::abort();
  return fd / (8 * static_cast<long>(sizeof(long)));
}

std::FILE* fopen64(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

// musl has no context switching. OpenSSL uses it only for asynchronous jobs,
// which the program never starts; a getcontext that fails tells the library
// that there are none.
int getcontext(void* /*context*/) {
  errno = ENOSYS;
  return -1;
}

int setcontext(const void* /*context*/) {
  errno = ENOSYS;
  return -1;
}

void makecontext(void* /*context*/, void (* /*function*/)(), int /*count*/, ...) {}

}  // extern "C"
