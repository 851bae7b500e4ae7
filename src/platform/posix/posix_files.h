#pragma once

#include "platform/files.h"
#include "platform/posix/system.h"

namespace platform::posix {

// POSIX files behind the file seam; errors are reported as the Windows error
// numbers that the channel layer maps.
class PosixFiles final : public Files {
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

  // The last system call of this thread that failed, by name and errno, for
  // a test or a log: last_error() keeps only the Windows error it stands for.
  static SystemError last_failure();
};

}  // namespace platform::posix
