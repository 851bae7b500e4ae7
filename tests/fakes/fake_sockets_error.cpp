#include "platform/sockets.h"

// The in-memory socket library numbers its errors as Windows Sockets does.
// This definition lives alone in its object file, so that the linker takes it
// only where no real socket backend defines the constant: in the unit tests,
// but not where the backend is linked as well.
const int platform::socket_error_in_progress = 10036;
// WSA_NOT_ENOUGH_MEMORY, which getaddrinfo's EAI_MEMORY is.
const int platform::socket_error_out_of_memory = 8;
