#pragma once

#include "platform/files.h"

namespace platform::win32 {

// The Windows file API behind the file seam. The calls report failure the
// Windows way, through the thread's last error, which the channel layer reads.
class Win32Files final : public Files {
 public:
  std::uint32_t set_error_mode(std::uint32_t mode) override;
  void set_last_error(std::uint32_t error) override;
  std::uint32_t last_error() override;
  Handle create_output_file(const char* name) override;
  std::size_t name_length(std::string_view name) override;
  std::uint32_t file_type(Handle file) override;
  std::uint32_t rewind(Handle file) override;
  bool truncate_at_position(Handle file) override;
  bool write(Handle file, const std::uint8_t* bytes, std::size_t count,
             std::size_t& written) override;
  bool close(Handle file) override;
};

}  // namespace platform::win32
