#include "channels/output_file.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "channels/guarded_call.h"

namespace channels {

namespace {

// One per process: an open runs whole before the next one starts.
std::mutex open_lock;

constexpr std::string_view line_end = "\r\n";

// A new, empty record with its output file state; null when memory runs out.
std::unique_ptr<ChannelRecord> make_file_record(platform::Files& files, std::int16_t number) {
  try {
    auto state = std::make_unique<OutputFileState>(files);
    auto record = std::make_unique<ChannelRecord>();
    record->number = number;
    record->state = std::move(state);
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Opens the file and fills in the record. Returns the code of the first step
// that failed, or 0.
std::uint8_t open_file(platform::Files& files, ChannelRecord& record, const std::string& name) {
  // There is one attempt, judged by the handle: a file that existed opens
  // with a last error of its own, and that is no failure.
  const auto created = guarded_call(files, [&] { return files.create_output_file(name.c_str()); });
  if (created.value == platform::invalid_handle)
    return errors::map_windows_error(created.last_error);
  record.kind = kind::output_file;
  record.handle = created.value;
  record.device_type = device::disk;

  // Only the answer counts: a type that cannot be told is not a disk.
  const auto type = guarded_call(files, [&] { return files.file_type(record.handle); });
  if (type.value != platform::file_type::disk) record.device_type = device::other;

  if (record.device_type == device::disk) {
    const auto rewound = guarded_call(files, [&] { return files.rewind(record.handle); });
    if (rewound.failed()) return rewound.code;
    // Truncated at its start: an existing file is now empty.
    const auto emptied =
        guarded_call(files, [&] { return files.truncate_at_position(record.handle); });
    if (emptied.failed()) return emptied.code;
  }

  try {
    record.name = name;
  } catch (const std::bad_alloc&) {
    return code::out_of_memory;
  }
  return 0;
}

// The output file under `channel`, or null after storing why there is none
// to write. An empty text needs no channel kind, so the kind test is left to
// the caller.
ChannelRecord* find_open(ChannelServices& services, std::int16_t channel) {
  ChannelRecord* record = services.table.find_channel(channel);
  if (record == nullptr) services.errors.raise_error(code::bad_file_name_or_number);
  return record;
}

// Writes all of `bytes` in one call. Returns the code of the failure, or 0.
std::uint8_t write_bytes(platform::Files& files, const ChannelRecord& record,
                         std::string_view bytes) {
  std::size_t written = 0;
  const auto wrote = guarded_call(files, [&] {
    return files.write(record.handle, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       bytes.size(), written);
  });
  if (wrote.failed()) return wrote.code;
  if (written != bytes.size()) {
    return record.device_type == device::disk ? code::disk_full : code::device_io_error;
  }
  return 0;
}

}  // namespace

std::uint8_t OutputFileState::release(ChannelRecord& record) {
  std::uint8_t first_failure = 0;
  if (record.device_type == device::disk) {
    // Truncated after the last byte written: nothing older is left.
    const auto truncated =
        guarded_call(files_, [&] { return files_.truncate_at_position(record.handle); });
    if (truncated.failed()) first_failure = truncated.code;
  }
  const auto closed = guarded_call(files_, [&] { return files_.close(record.handle); });
  record.handle = platform::invalid_handle;
  if (closed.failed() && first_failure == 0) first_failure = closed.code;
  return first_failure;
}

void OutputFileState::discard(ChannelRecord& record) noexcept {
  if (record.handle == platform::invalid_handle) return;
  guarded_call(files_, [&] { return files_.close(record.handle); });
  record.handle = platform::invalid_handle;
}

void open_output_file(ChannelServices& services, std::int16_t channel, std::string_view name,
                      int /*record_length*/) {
  std::uint8_t failure = 0;
  {
    std::lock_guard<std::mutex> held(open_lock);
    failure = [&]() -> std::uint8_t {
      // The name as the platform takes it, with a zero byte after it. A zero
      // byte inside ends the name for the platform, while the record keeps
      // all of it. A name too long for the file system is refused rather
      // than cut: a cut name would save the file under a name the user was
      // never shown, and let longer names share one file.
      std::string prepared;
      try {
        prepared.assign(name);
      } catch (const std::bad_alloc&) {
        return code::out_of_memory;
      }
      if (prepared.empty() || prepared.find_first_of("*?") != std::string::npos ||
          services.files.name_length(prepared) > file_name_limit) {
        return code::bad_file_name;
      }
      if (const std::uint8_t refused = check_new_number(services.table, channel); refused != 0) {
        return refused;
      }
      std::unique_ptr<ChannelRecord> created = make_file_record(services.files, channel);
      if (!created) return code::out_of_memory;
      ChannelRecord& record = *created;
      services.table.add_channel(std::move(created));

      const std::uint8_t opened = open_file(services.files, record, prepared);
      // A failed open leaves no record behind; discarding it closes the file
      // if one was opened.
      if (opened != 0) services.table.remove_channel(record).reset();
      return opened;
    }();
  }
  if (failure != 0) services.errors.raise_error(failure);
}

void write_text(ChannelServices& services, std::int16_t channel, std::string_view text) {
  ChannelRecord* record = find_open(services, channel);
  if (record == nullptr) return;
  if (text.empty()) return;
  if ((record->kind & kind::output_file) == 0) {
    services.errors.raise_error(code::bad_file_mode);
    return;
  }
  const std::uint8_t failure = write_bytes(services.files, *record, text);
  if (failure != 0) services.errors.raise_error(failure);
}

void write_line_end(ChannelServices& services, std::int16_t channel) {
  ChannelRecord* record = find_open(services, channel);
  if (record == nullptr) return;
  if ((record->kind & kind::output_file) == 0) {
    services.errors.raise_error(code::bad_file_mode);
    return;
  }
  const std::uint8_t failure = write_bytes(services.files, *record, line_end);
  if (failure != 0) services.errors.raise_error(failure);
}

}  // namespace channels
