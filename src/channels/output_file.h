#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "channels/channel_table.h"
#include "platform/files.h"

namespace channels {

// The longest file name that an open takes, as the platform measures names
// (Files::name_length: bytes of UTF-8 on POSIX systems, bytes of the code
// page on Windows); a longer one is refused, never cut.
inline constexpr std::size_t file_name_limit = 255;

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
