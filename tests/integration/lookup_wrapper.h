#pragma once

// The name look-ups of the integration tests pass through wrappers (the
// program is linked with --wrap=getaddrinfo and --wrap=getservbyname), so
// that a test can make the next one fail as the C library does when memory
// runs out, which no test can bring about inside the library itself.
namespace lookup_wrapper {

enum class Failure {
  none,
  getaddrinfo_memory,     // getaddrinfo gives EAI_MEMORY
  getaddrinfo_system,     // getaddrinfo gives EAI_SYSTEM with errno `number`
  getservbyname_nothing,  // getservbyname gives no entry with errno `number`
};

// The next call of the look-up that `failure` names fails so; the others
// and later ones go to the C library.
void fail_next(Failure failure, int number = 0);

}  // namespace lookup_wrapper
