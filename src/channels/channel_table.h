#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/channels.h"
#include "channels/spin_lock.h"
#include "platform/handle.h"

namespace channels {

// The kind flags of a record; exactly one is set on a finished open.
namespace kind {
inline constexpr std::uint8_t output_file = 0x02;
inline constexpr std::uint8_t tcp_connection = 0x40;
}  // namespace kind

// What the device type field holds.
namespace device {
inline constexpr std::uint16_t disk = 1;
inline constexpr std::uint16_t other = 2;
}  // namespace device

struct ChannelRecord;

// The part of a record that belongs to its kind. Each kind brings its own
// release steps through it, so that the table needs to know nothing of a
// kind beyond its flag.
class KindState {
 public:
  KindState() = default;
  KindState(const KindState&) = delete;
  KindState& operator=(const KindState&) = delete;
  virtual ~KindState() = default;

  // The release steps that close_channel runs for a record of this kind.
  // Returns the error-state code of the first step that failed, or 0.
  // Afterwards the record holds no OS object.
  virtual std::uint8_t release(ChannelRecord& record) = 0;

  // Lets go of whatever the record still holds when it is discarded without
  // a close: after a failed open, or when the table ends with channels open.
  virtual void discard(ChannelRecord& record) noexcept = 0;
};

// One open channel. A new record is empty but for what its open fills in.
struct ChannelRecord {
  ChannelRecord() = default;
  ChannelRecord(const ChannelRecord&) = delete;
  ChannelRecord& operator=(const ChannelRecord&) = delete;

  // A record never leaks its handle or socket, however it is dropped.
  ~ChannelRecord() {
    if (state) state->discard(*this);
  }

  std::unique_ptr<ChannelRecord> next;  // the next older record
  std::int16_t number = 0;
  platform::Handle handle = platform::invalid_handle;
  std::uint16_t device_type = 0;
  std::uint8_t kind = 0;
  std::string name;
  std::unique_ptr<KindState> state;
};

// The open channels of the process, newest first. The table owns every
// record from add_channel until remove_channel hands it back.
class ChannelTable {
 public:
  ChannelTable() = default;
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  ~ChannelTable();

  // The record open under `number`, or null. It reports nothing itself:
  // each caller decides what a missing channel means.
  ChannelRecord* find_channel(std::int16_t number);

  // Puts the record first in the table.
  void add_channel(std::unique_ptr<ChannelRecord> record);

  // Takes the record out of the table and hands it back intact; null when it
  // is not in the table.
  std::unique_ptr<ChannelRecord> remove_channel(ChannelRecord& record);

  // The numbers of the open channels, newest first.
  std::vector<std::int16_t> channel_numbers();

 private:
  SpinLock lock_;
  std::unique_ptr<ChannelRecord> first_;
};

// Number rules 1 and 2 of every open: the code that refuses `number`, or 0
// when it may be opened. The table is left as it was either way.
std::uint8_t check_new_number(ChannelTable& table, std::int16_t number);

}  // namespace channels
