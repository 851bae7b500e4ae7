#pragma once

#include <cstdint>

// The codes that operations store in the error state, one name each. The
// numbers are the program's own and are seen outside as its exit codes. The
// note above each says what raises it; "Windows error N" is a file call's
// failure, mapped in errors/windows_errors.cpp (the POSIX backend turns errno
// into those numbers in platform/posix/system.cpp).
namespace errors::code {

// Windows error 87 (a parameter a file call refused); a proxy setting that the program cannot use.
inline constexpr std::uint8_t illegal_function_call = 5;
// No memory for a name, the request, the answer or a channel; Windows errors 8 and 14.
inline constexpr std::uint8_t out_of_memory = 7;
// A send on a TCP channel whose socket takes no byte within its time-out (and
// every later send on it), or a receive that gets no byte within it.
inline constexpr std::uint8_t device_timeout = 24;
// Windows errors 0, 6 and 11 to 13, 22 and 24: calls the program should never make.
inline constexpr std::uint8_t internal_error = 51;
// A negative channel number, or a transfer on a number with nothing open.
inline constexpr std::uint8_t bad_file_name_or_number = 52;
// Windows errors 2 and 18.
inline constexpr std::uint8_t file_not_found = 53;
// A file step on a TCP channel, or a TCP step on a file.
inline constexpr std::uint8_t bad_file_mode = 54;
// Opening a channel number that is in use.
inline constexpr std::uint8_t file_already_open = 55;
// Every failed socket call but the in-progress one (lookup, connect, send, receive, reset); a short
// write to a file that is no disk file.
inline constexpr std::uint8_t device_io_error = 57;
// A short write to a disk file; Windows errors 39 and 112 (ENOSPC, EDQUOT, EFBIG on POSIX).
inline constexpr std::uint8_t disk_full = 61;
// Windows error 38.
inline constexpr std::uint8_t input_past_end_of_file = 62;
// An empty file name or one with * or ?; a ZIP code that names another folder.
inline constexpr std::uint8_t bad_file_name = 64;
// Windows error 4 (EMFILE, ENFILE on POSIX).
inline constexpr std::uint8_t too_many_files = 67;
// No socket library of the version asked for; Windows errors 15 and 20.
inline constexpr std::uint8_t device_unavailable = 68;
// Windows errors 5, 19, 32, 33 and 36: access denied, a held file (sharing violation) or a link
// owned by someone else; a socket call that fails as in progress.
inline constexpr std::uint8_t permission_denied = 70;
// Windows error 21.
inline constexpr std::uint8_t disk_not_ready = 71;
// Windows errors 23, 25 to 31, 34 and 35.
inline constexpr std::uint8_t disk_media_error = 72;
// Windows error 17.
inline constexpr std::uint8_t rename_across_disks = 74;
// Every Windows error the table does not name (1, 16, 37, and above 39 but 87 and 112), among them
// a broken pipe (109) and every errno the POSIX backend has no number for.
inline constexpr std::uint8_t path_file_access_error = 75;
// Windows error 3: a folder on the way is missing (ENOENT, ENOTDIR on POSIX).
inline constexpr std::uint8_t path_not_found = 76;

// A TLS service whose certificate chain or name does not verify against the
// trust store, or that breaks the handshake off.
inline constexpr std::uint8_t service_not_verified = 77;

// Every code above that a run can end with and name in its closing row, in
// the order above: each has a message (errors/error_messages.cpp).
inline constexpr std::uint8_t shown_codes[] = {
    illegal_function_call,   out_of_memory,       device_timeout,         internal_error,
    bad_file_name_or_number, file_not_found,      bad_file_mode,          file_already_open,
    device_io_error,         disk_full,           input_past_end_of_file, bad_file_name,
    too_many_files,          device_unavailable,  permission_denied,      disk_not_ready,
    disk_media_error,        rename_across_disks, path_file_access_error, path_not_found,
    service_not_verified,
};

// The system's memory itself is damaged (Windows errors 7, 9 and 10): the
// process ends at once.
inline constexpr std::uint8_t memory_damaged = 241;

// This code and every one above it end the process at once.
inline constexpr std::uint8_t first_fatal = 241;

}  // namespace errors::code
