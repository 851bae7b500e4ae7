#include "platform/win32/win32_process.h"

#include <objbase.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform::win32 {

namespace {

// Written on the main thread, read on the console's handler thread.
std::atomic<ControlHandler> installed_handler{nullptr};

DWORD standard_handle_id(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return STD_INPUT_HANDLE;
    case StandardStream::output:
      return STD_OUTPUT_HANDLE;
    case StandardStream::error:
      break;
  }
  return STD_ERROR_HANDLE;
}

// Whether `handle` names a handle that is open in this process, of any
// kind (a console's included).
bool names_open_handle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

struct EnvironmentBlockRelease {
  void operator()(char* block) const { FreeEnvironmentStringsA(block); }
};

}  // namespace

bool fill_missing_standard_handles() {
  for (const DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (names_open_handle(GetStdHandle(id))) continue;
    // Inheritable, as the standard handles that a console gives are.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null_device =
        CreateFileA("NUL", id == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) return false;
    if (SetStdHandle(id, null_device) == FALSE) {
      CloseHandle(null_device);
      return false;
    }
  }
  return true;
}

BOOL WINAPI forward_control_event(DWORD event) {
  const ControlHandler handler = installed_handler.load();
  return handler != nullptr && handler(event) ? TRUE : FALSE;
}

void Win32Process::begin_system_session() {
  CoInitialize(nullptr);
}

void Win32Process::end_system_session() {
  CoUninitialize();
}

Handle Win32Process::get_standard_handle(StandardStream stream) {
  return seam_handle(GetStdHandle(standard_handle_id(stream)));
}

CommandLine Win32Process::command_line() {
  const char* line = GetCommandLineA();
  // The system keeps the line for the whole life of the process.
  return CommandLine{line != nullptr ? std::string_view(line) : std::string_view(), true, "/?"};
}

void Win32Process::set_control_handler(ControlHandler handler) {
  installed_handler.store(handler);
  SetConsoleCtrlHandler(forward_control_event, TRUE);
}

void Win32Process::exit_process(int code) {
  ExitProcess(static_cast<UINT>(code));
}

std::string Win32Process::environment_variable(const char* name) {
  // GetEnvironmentVariableA would match the name in any case: HTTP_PROXY,
  // which a web server's CGI environment takes from a request header, would
  // answer for http_proxy. The block is searched for the exact name instead.
  const std::unique_ptr<char, EnvironmentBlockRelease> block(GetEnvironmentStringsA());
  if (!block) return {};
  const std::string_view wanted(name);
  for (const char* entry = block.get(); *entry != '\0'; entry += std::strlen(entry) + 1) {
    const std::string_view text(entry);
    // Names that begin with "=" are the system's own (the current folder of
    // each drive); the name ends at the first "=" after its first byte.
    const std::size_t equals = text.find('=', 1);
    if (equals != std::string_view::npos && text.substr(0, equals) == wanted) {
      return std::string(text.substr(equals + 1));
    }
  }
  return {};
}

}  // namespace platform::win32
