#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "channels/channel_table.h"
#include "platform/files.h"

namespace channels {

// The longest file name that an open takes, in bytes as the file system
// gets it (see file_system_name_size); a longer one is refused, never cut.
inline constexpr std::size_t file_name_limit = 255;

// The size of `name` as a file system gets it: the bytes before its first
// zero byte, in UTF-8, the form POSIX file systems take. Windows file systems
// take UTF-16, never more units than the UTF-8 has bytes, so this one measure
// lets the same names through on both and none that either would cut or
// refuse for their length.
std::size_t file_system_name_size(std::string_view name);

// The kind-specific state of an output file: nothing but its release steps,
// since its writes are not buffered. The record's handle is the file.
class OutputFileState final : public KindState {
 public:
  explicit OutputFileState(platform::Files& files) : files_(files) {}

  // release_output_file: ends a disk file at its current position, then
  // closes the handle, whether that failed or not.
  std::uint8_t release(ChannelRecord& record) override;

  // Closes the handle alone; a file whose open failed half-way is left as
  // that open left it.
  void discard(ChannelRecord& record) noexcept override;

 private:
  platform::Files& files_;
};

}  // namespace channels
