#include "channels/windows_errors.h"

#include <array>

namespace channels {

namespace {

// Codes for the Windows errors 0 to 39, indexed by the error number. Zero is
// no error at all; if it is ever mapped, it must not read as success.
constexpr std::array<std::uint8_t, 40> low_errors = {
    51,                                 // 0: never a failure
    75,  53, 76,  67,  70, 51,          // 1 to 6
    241, 7,  241, 241,                  // 7 to 10: 7, 9 and 10 are fatal
    51,  51, 51,                        // 11 to 13
    7,   68, 75,  74,  53, 70, 68, 71,  // 14 to 21
    51,  72, 51,                        // 22 to 24
    72,  72, 72,  72,  72, 72, 72,      // 25 to 31
    70,  70, 72,  72,  70, 75, 62, 61,  // 32 to 39
};

constexpr std::uint32_t invalid_parameter = 87;
constexpr std::uint32_t disk_full = 112;

constexpr std::uint8_t illegal_function_call = 5;
constexpr std::uint8_t disk_full_code = 61;
constexpr std::uint8_t path_file_access_error = 75;

}  // namespace

std::uint8_t map_windows_error(std::uint32_t error) {
  if (error < low_errors.size()) return low_errors[error];
  if (error == invalid_parameter) return illegal_function_call;
  if (error == disk_full) return disk_full_code;
  return path_file_access_error;
}

}  // namespace channels
