#include "platform/win32/win32_files.h"

#include <algorithm>
#include <limits>

#include "platform/win32/win32_api.h"

namespace platform::win32 {

std::uint32_t Win32Files::set_error_mode(std::uint32_t mode) {
  return SetErrorMode(mode);
}

void Win32Files::set_last_error(std::uint32_t error) {
  SetLastError(error);
}

std::uint32_t Win32Files::last_error() {
  return GetLastError();
}

Handle Win32Files::create_output_file(const char* name) {
  // Inheritable, like every file the program opens; no security descriptor.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return seam_handle(CreateFileA(name, GENERIC_WRITE, 0, &attributes, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::size_t Win32Files::name_length(std::string_view name) {
  // CreateFileA takes the bytes of the code page as they are, and Windows
  // takes a name of 255 of them: each becomes at most one UTF-16 unit of
  // the 255 that its file systems allow.
  return name.substr(0, name.find('\0')).size();
}

std::uint32_t Win32Files::file_type(Handle file) {
  return GetFileType(native_handle(file));
}

std::uint32_t Win32Files::rewind(Handle file) {
  LONG high = 0;
  return SetFilePointer(native_handle(file), 0, &high, FILE_BEGIN);
}

bool Win32Files::truncate_at_position(Handle file) {
  return SetEndOfFile(native_handle(file)) != FALSE;
}

bool Win32Files::write(Handle file, const std::uint8_t* bytes, std::size_t count,
                       std::size_t& written) {
  // One WriteFile takes the whole text unless it exceeds what a DWORD can
  // count; only then does the text go out in further calls.
  constexpr std::size_t max_call = std::numeric_limits<DWORD>::max();
  written = 0;
  do {
    const DWORD piece = static_cast<DWORD>(std::min(count - written, max_call));
    DWORD done = 0;
    if (WriteFile(native_handle(file), bytes + written, piece, &done, nullptr) == FALSE) {
      written += done;
      return false;
    }
    written += done;
    if (done != piece) return true;
  } while (written < count);
  return true;
}

bool Win32Files::close(Handle file) {
  return CloseHandle(native_handle(file)) != FALSE;
}

}  // namespace platform::win32
