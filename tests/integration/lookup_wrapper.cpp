/*
 * The linker sends the program's look-ups to the __wrap_ functions, which either report the armed
 * failure or pass the call on to the C library through __real_. Both share one armed failure, so
 * arming another replaces it.
 */
#include "lookup_wrapper.h"

#include <netdb.h>

#include <cerrno>

namespace {

lookup_wrapper::Failure armed = lookup_wrapper::Failure::none;
int armed_number = 0;

// Takes the armed failure if it is `failure`.
bool take(lookup_wrapper::Failure failure) {
  if (armed != failure) return false;
  // Disarmed before the caller reports it, so the failure strikes once; a look-up of another kind
  // leaves it armed.
  armed = lookup_wrapper::Failure::none;
  return true;
}

}  // namespace

namespace lookup_wrapper {

void fail_next(Failure failure, int number) {
  armed = failure;
  armed_number = number;
}

}  // namespace lookup_wrapper

extern "C" {

int __real_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result);
servent* __real_getservbyname(const char* name, const char* protocol);

int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result) {
  if (take(lookup_wrapper::Failure::getaddrinfo_memory)) return EAI_MEMORY;
  if (take(lookup_wrapper::Failure::getaddrinfo_system)) {
    // EAI_SYSTEM refers the caller to errno for the cause.
    errno = armed_number;
    return EAI_SYSTEM;
  }
  return __real_getaddrinfo(node, service, hints, result);
}

servent* __wrap_getservbyname(const char* name, const char* protocol) {
  if (take(lookup_wrapper::Failure::getservbyname_nothing)) {
    // A number of 0 clears errno, so no earlier error passes for the cause.
    errno = armed_number;
    return nullptr;
  }
  return __real_getservbyname(name, protocol);
}

}  // extern "C"
