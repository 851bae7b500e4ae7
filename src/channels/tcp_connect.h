#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace channels {

// What connect_to_any ends with: the connected socket and the address it
// reached, or invalid_socket and the socket error of the last failure.
struct ConnectOutcome {
  platform::Socket socket = platform::invalid_socket;
  platform::HostAddress address;
  int error = 0;
};

// Connects to one of `addresses` on `port` (network byte order), trying
// them as careful clients do (RFC 8305, sections 4 and 5): the families
// interleaved, attempts started as AttemptSchedule says and run side by
// side; the first connection made wins and every other attempt is closed.
ConnectOutcome connect_to_any(platform::Sockets& sockets, platform::HostAddresses addresses,
                              std::uint16_t port);

}  // namespace channels
