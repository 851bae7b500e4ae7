#include "errors/windows_errors.h"

#include <array>

#include "errors/error_codes.h"

namespace errors {

namespace {

// Codes for the Windows errors 0 to 39, indexed by the error number. Zero is
// no error at all; if it is ever mapped, it must not read as success.
constexpr std::array<std::uint8_t, 40> low_errors = {
    code::internal_error,          // 0: never a failure
    code::path_file_access_error,  // 1 ERROR_INVALID_FUNCTION
    code::file_not_found,          // 2 ERROR_FILE_NOT_FOUND
    code::path_not_found,          // 3 ERROR_PATH_NOT_FOUND
    code::too_many_files,          // 4 ERROR_TOO_MANY_OPEN_FILES
    code::permission_denied,       // 5 ERROR_ACCESS_DENIED
    code::internal_error,          // 6 ERROR_INVALID_HANDLE
    code::memory_damaged,          // 7 ERROR_ARENA_TRASHED
    code::out_of_memory,           // 8 ERROR_NOT_ENOUGH_MEMORY
    code::memory_damaged,          // 9 ERROR_INVALID_BLOCK
    code::memory_damaged,          // 10 ERROR_BAD_ENVIRONMENT
    code::internal_error,          // 11 ERROR_BAD_FORMAT
    code::internal_error,          // 12 ERROR_INVALID_ACCESS
    code::internal_error,          // 13 ERROR_INVALID_DATA
    code::out_of_memory,           // 14 ERROR_OUTOFMEMORY
    code::device_unavailable,      // 15 ERROR_INVALID_DRIVE
    code::path_file_access_error,  // 16 ERROR_CURRENT_DIRECTORY
    code::rename_across_disks,     // 17 ERROR_NOT_SAME_DEVICE
    code::file_not_found,          // 18 ERROR_NO_MORE_FILES
    code::permission_denied,       // 19 ERROR_WRITE_PROTECT
    code::device_unavailable,      // 20 ERROR_BAD_UNIT
    code::disk_not_ready,          // 21 ERROR_NOT_READY
    code::internal_error,          // 22 ERROR_BAD_COMMAND
    code::disk_media_error,        // 23 ERROR_CRC
    code::internal_error,          // 24 ERROR_BAD_LENGTH
    code::disk_media_error,        // 25 ERROR_SEEK
    code::disk_media_error,        // 26 ERROR_NOT_DOS_DISK
    code::disk_media_error,        // 27 ERROR_SECTOR_NOT_FOUND
    code::disk_media_error,        // 28 ERROR_OUT_OF_PAPER
    code::disk_media_error,        // 29 ERROR_WRITE_FAULT
    code::disk_media_error,        // 30 ERROR_READ_FAULT
    code::disk_media_error,        // 31 ERROR_GEN_FAILURE
    code::permission_denied,       // 32 ERROR_SHARING_VIOLATION
    code::permission_denied,       // 33 ERROR_LOCK_VIOLATION
    code::disk_media_error,        // 34 ERROR_WRONG_DISK
    code::disk_media_error,        // 35
    code::permission_denied,       // 36 ERROR_SHARING_BUFFER_EXCEEDED
    code::path_file_access_error,  // 37
    code::input_past_end_of_file,  // 38 ERROR_HANDLE_EOF
    code::disk_full,               // 39 ERROR_HANDLE_DISK_FULL
};

constexpr std::uint32_t invalid_parameter = 87;
constexpr std::uint32_t disk_full = 112;

}  // namespace

std::uint8_t map_windows_error(std::uint32_t error) {
  if (error < low_errors.size()) return low_errors[error];
  if (error == invalid_parameter) return code::illegal_function_call;
  if (error == disk_full) return code::disk_full;
  return code::path_file_access_error;
}

}  // namespace errors
