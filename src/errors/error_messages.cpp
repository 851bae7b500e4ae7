#include "errors/error_messages.h"

#include "errors/error_codes.h"

namespace errors {

namespace {

constexpr ErrorText error_texts[] = {
    {code::illegal_function_call, "Illegal function call"},
    {code::out_of_memory, "Out of memory"},
    {code::device_timeout, "Device timeout"},
    {code::internal_error, "Internal error"},
    {code::bad_file_name_or_number, "Bad file name or number"},
    {code::file_not_found, "File not found"},
    {code::bad_file_mode, "Bad file mode"},
    {code::file_already_open, "File already open"},
    {code::device_io_error, "Device I/O error"},
    {code::disk_full, "Disk full"},
    {code::input_past_end_of_file, "Input past end of file"},
    {code::bad_file_name, "Bad file name"},
    {code::too_many_files, "Too many files"},
    {code::device_unavailable, "Device unavailable"},
    {code::permission_denied, "Permission denied"},
    {code::disk_not_ready, "Disk not ready"},
    {code::disk_media_error, "Disk media error"},
    {code::rename_across_disks, "Rename across disks"},
    {code::path_file_access_error, "Path/File access error"},
    {code::path_not_found, "Path not found"},
    {code::service_not_verified, "Service not verified"},
};

}  // namespace

std::string_view error_message(std::uint8_t code) {
  for (const ErrorText& text : error_texts) {
    if (text.code == code) return text.message;
  }
  // 0 and memory_damaged (241) have no entry and end here.
  return {};
}

}  // namespace errors
