#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "channels/tcp_channel.h"
#include "channels/tcp_connect.h"

namespace channels {

namespace {

// A socket library version has the major version in its low byte; the
// open insists on the major version it asked for.
constexpr std::uint8_t major_version(std::uint16_t version) {
  return static_cast<std::uint8_t>(version & 0xFF);
}

// Host and service names are cut to this many bytes before any lookup.
constexpr std::size_t name_limit = 256;

// The longest local host name that the channel keeps.
constexpr std::size_t host_name_size = 256;

std::uint16_t to_network_order(std::uint16_t port) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint16_t>((port << 8) | (port >> 8));
  } else {
    return port;
  }
}

// A name as the lookups take it: at most name_limit bytes, ending at the
// first zero byte, zero-terminated. It lives on the stack, so preparing it
// cannot run out of memory.
class LookupName {
 public:
  explicit LookupName(std::string_view text) {
    text = text.substr(0, name_limit);
    text = text.substr(0, text.find('\0'));
    std::copy(text.begin(), text.end(), bytes_.begin());
    bytes_[text.size()] = '\0';
  }
  const char* c_str() const { return bytes_.data(); }

 private:
  std::array<char, name_limit + 1> bytes_{};
};

// A new record of kind TCP connection; null when
// memory runs out. The state is attached last, so that a record that could
// not be made never stops the socket library that its open started.
std::unique_ptr<ChannelRecord> make_tcp_record(platform::Sockets& sockets, std::int16_t number) {
  try {
    auto state = std::make_unique<TcpState>(sockets);
    auto record = std::make_unique<ChannelRecord>();
    record->number = number;
    record->kind = kind::tcp_connection;
    record->device_type = device::other;
    record->state = std::move(state);
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void open_tcp_channel(ChannelServices& services, std::int16_t channel, std::string_view host,
                      std::string_view service, std::int32_t port, std::uint32_t timeout_ms) {
  platform::Sockets& sockets = services.sockets;

  if (timeout_ms == 0) timeout_ms = longest_timeout_ms;
  const bool has_port = port >= 0;
  std::uint16_t remote_port = has_port ? to_network_order(static_cast<std::uint16_t>(port)) : 0;
  const LookupName host_name(host);
  const LookupName service_name(service);

  std::uint16_t granted = 0;
  if (!sockets.startup(socket_version, granted) ||
      major_version(granted) != major_version(socket_version)) {
    services.errors.raise_error(code::device_unavailable);
    return;
  }
  if (const std::uint8_t refused = check_new_number(services.table, channel); refused != 0) {
    services.errors.raise_error(refused);
    return;
  }
  std::unique_ptr<ChannelRecord> created = make_tcp_record(sockets, channel);
  if (!created) {
    services.errors.raise_error(code::out_of_memory);
    return;
  }
  ChannelRecord& record = *created;
  auto& tcp = static_cast<TcpState&>(*record.state);
  tcp.remote_port = remote_port;
  tcp.timeout_ms = timeout_ms;
  services.table.add_channel(std::move(created));

  // From here on a failure closes the socket, stops the library and leaves
  // the number free.
  auto fail = [&](std::uint8_t failure) {
    tcp.release(record);
    services.table.remove_channel(record).reset();
    services.errors.raise_error(failure);
  };
  auto fail_with_socket_error = [&] { fail(map_socket_error(sockets.last_error())); };

  // The service is looked up by name only; a text of digits is no port.
  if (!has_port && !sockets.service_port(service_name.c_str(), "tcp", remote_port)) {
    return fail_with_socket_error();
  }
  tcp.remote_port = remote_port;
  platform::HostAddresses addresses;
  if (!sockets.host_addresses(host_name.c_str(), addresses)) return fail_with_socket_error();

  std::array<char, host_name_size> local_name{};
  if (!sockets.local_host_name(local_name.data(), local_name.size())) {
    return fail_with_socket_error();
  }
  const ConnectOutcome connected = connect_to_any(sockets, addresses, tcp.remote_port);
  if (connected.socket == platform::invalid_socket) {
    return fail(map_socket_error(connected.error));
  }
  record.handle = static_cast<platform::Handle>(connected.socket);
  tcp.remote_address = connected.address;

  try {
    const std::size_t length =
        std::find(local_name.begin(), local_name.end(), '\0') - local_name.begin();
    record.name.assign(local_name.data(), length);
  } catch (const std::bad_alloc&) {
    fail(code::out_of_memory);
  }
}

}  // namespace channels
