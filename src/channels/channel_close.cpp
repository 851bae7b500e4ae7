#include "channels/channel_table.h"

namespace channels {

void close_channel(ChannelServices& services, std::int16_t channel, RequiredKind required) {
  ChannelRecord* found = services.table.find_channel(channel);
  // Closing a channel that is not open is no error.
  if (found == nullptr) return;
  if (required == RequiredKind::tcp_connection && (found->kind & kind::tcp_connection) == 0) {
    services.errors.raise_error(code::bad_file_mode);
    return;
  }

  std::unique_ptr<ChannelRecord> record = services.table.remove_channel(*found);
  const std::uint8_t failure = record->state ? record->state->release(*record) : 0;
  // Pending data and the name go with the record; the number is free now,
  // whatever the release steps reported.
  record.reset();
  if (failure != 0) services.errors.raise_error(failure);
}

}  // namespace channels
