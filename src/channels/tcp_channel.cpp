#include "channels/tcp_channel.h"

namespace channels {

TcpState::TcpState(platform::Sockets& sockets) : sockets_(sockets) {}

std::uint8_t TcpState::release(ChannelRecord& record) {
  if (record.handle != platform::invalid_handle) {
    sockets_.close_socket(static_cast<platform::Socket>(record.handle));
    record.handle = platform::invalid_handle;
  }
  // Every open that made this state started the socket library; the state
  // stops it once, however often it is released.
  if (library_started_) {
    library_started_ = false;
    sockets_.cleanup();
  }
  pending_count = 0;
  return 0;
}

void TcpState::discard(ChannelRecord& record) noexcept {
  release(record);
}

std::uint8_t map_socket_error(int error) {
  if (error == platform::socket_error_in_progress) return code::permission_denied;
  // A look-up or a socket that found no memory is out of memory, as every
  // other allocation of the run is.
  if (error == platform::socket_error_out_of_memory) return code::out_of_memory;
  return code::device_io_error;
}

platform::WaitInterval wait_interval(std::uint32_t timeout_ms) {
  // Whole milliseconds, so that 60,000 ms waits exactly one minute.
  platform::WaitInterval interval;
  interval.seconds = timeout_ms / 1000;
  interval.microseconds = (timeout_ms % 1000) * 1000;
  return interval;
}

}  // namespace channels
