#pragma once

#include <cstdint>

// The codes that operations store in the error state, one name each. The
// numbers are the program's own and are seen outside as its exit codes.
namespace errors::code {

inline constexpr std::uint8_t illegal_function_call = 5;
inline constexpr std::uint8_t out_of_memory = 7;
inline constexpr std::uint8_t device_timeout = 24;
inline constexpr std::uint8_t internal_error = 51;
inline constexpr std::uint8_t bad_file_name_or_number = 52;
inline constexpr std::uint8_t file_not_found = 53;
inline constexpr std::uint8_t bad_file_mode = 54;
inline constexpr std::uint8_t file_already_open = 55;
inline constexpr std::uint8_t device_io_error = 57;
inline constexpr std::uint8_t disk_full = 61;
inline constexpr std::uint8_t input_past_end_of_file = 62;
inline constexpr std::uint8_t bad_file_name = 64;
inline constexpr std::uint8_t too_many_files = 67;
inline constexpr std::uint8_t device_unavailable = 68;
inline constexpr std::uint8_t permission_denied = 70;
inline constexpr std::uint8_t disk_not_ready = 71;
inline constexpr std::uint8_t disk_media_error = 72;
inline constexpr std::uint8_t rename_across_disks = 74;
inline constexpr std::uint8_t path_file_access_error = 75;
inline constexpr std::uint8_t path_not_found = 76;

// The system's memory itself is damaged: the process ends at once.
inline constexpr std::uint8_t memory_damaged = 241;

// This code and every one above it end the process at once.
inline constexpr std::uint8_t first_fatal = 241;

}  // namespace errors::code
