#include "platform/platform.h"

#include "platform/win32/win32_files.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_sockets.h"

namespace platform {

// Windows keeps the command line itself (GetCommandLineA), so argc and argv
// are not needed here.
Platform& system_platform(int /*argc*/, char** /*argv*/) {
  static win32::Win32Screen screen;
  static win32::Win32Keys keys;
  static win32::Win32Sockets sockets;
  static win32::Win32Files files;
  static win32::Win32Process process;
#ifdef FORECAST_TLS
  static Platform platform{screen, keys, sockets, files, process, &system_tls()};
#else
  static Platform platform{screen, keys, sockets, files, process};
#endif
  return platform;
}

bool open_closed_standard_streams() {
  return win32::fill_missing_standard_handles();
}

}  // namespace platform
