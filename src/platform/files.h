#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/handle.h"

namespace platform {

// Windows error numbers that the file calls report through last_error().
// Other platforms translate their own errors into these.
namespace file_error {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t invalid_function = 1;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t too_many_open_files = 4;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
inline constexpr std::uint32_t gen_failure = 31;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t broken_pipe = 109;
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t already_exists = 183;
// What the POSIX backend reports for an errno without a closer match.
inline constexpr std::uint32_t internal_error = 1359;
}  // namespace file_error

// The process's error-mode flags (SetErrorMode).
namespace error_mode {
// A critical error (no disk in the drive) fails the call instead of asking.
inline constexpr std::uint32_t fail_critical_errors = 0x0001;
// A file that cannot be opened shows no message box.
inline constexpr std::uint32_t no_open_file_error_box = 0x8000;
}  // namespace error_mode

// What the file type query answers.
namespace file_type {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t disk = 1;
inline constexpr std::uint32_t character = 2;
inline constexpr std::uint32_t pipe = 3;
}  // namespace file_type

// Output files, one primitive per file call. Success is judged by the
// thread's last error, which every call sets on failure and leaves alone on
// success (set_last_error clears it beforehand).
class Files {
 public:
  virtual ~Files() = default;

  // Sets the process's critical-error mode; returns the previous mode.
  [[nodiscard]] virtual std::uint32_t set_error_mode(std::uint32_t mode) = 0;
  virtual void set_last_error(std::uint32_t error) = 0;
  [[nodiscard]] virtual std::uint32_t last_error() = 0;

  // Opens `name` (zero-terminated) for writing only, sharing nothing,
  // created when absent, with normal attributes. Returns invalid_handle on
  // failure. Whether a program started meanwhile would get the file differs,
  // and matters to no run, since the program starts none: the Win32 backend
  // asks for an inheritable handle, as the design's call does; the POSIX
  // backend opens with O_CLOEXEC, as every descriptor there is opened, so
  // that a program that a library runs never holds the file open.
  [[nodiscard]] virtual Handle create_output_file(const char* name) = 0;

  // The length of the file name `name`, up to its first zero byte, as this
  // system measures file names against their limit of 255: in the bytes of
  // the form that its file systems store (UTF-8 on POSIX systems), or in
  // the bytes of the code page that the Windows call takes. A measure, not a
  // call: it sets no last error and needs no memory.
  [[nodiscard]] virtual std::size_t name_length(std::string_view name) = 0;

  [[nodiscard]] virtual std::uint32_t file_type(Handle file) = 0;

  // Moves the file position to the start of the file.
  [[nodiscard]] virtual std::uint32_t rewind(Handle file) = 0;

  // Truncates the file at the current position: whatever lies beyond it is
  // cut off (SetEndOfFile).
  [[nodiscard]] virtual bool truncate_at_position(Handle file) = 0;

  // Writes all `count` bytes at the current position in one call and reports
  // how many were written.
  [[nodiscard]] virtual bool write(Handle file, const std::uint8_t* bytes, std::size_t count,
                                   std::size_t& written) = 0;

  [[nodiscard]] virtual bool close(Handle file) = 0;
};

}  // namespace platform
