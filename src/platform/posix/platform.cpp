#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_files.h"
#include "platform/posix/posix_keys.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/posix_sockets.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/signals.h"
#include "platform/posix/system.h"

namespace platform {

Platform& system_platform(int argc, char** argv) {
  // Before any backend acts, so that no order of later calls decides what a
  // signal does.
  posix::signals::set_dispositions();
  // The controlling terminal is the counterpart of the console's own input:
  // keys come from it even when standard input is redirected.
  static const vt::Charset charset = posix::PosixTerminal::locale_charset();
  static posix::PosixTerminal terminal("/dev/tty", charset);
  static posix::PosixScreen screen(terminal);
  static posix::PosixKeys keys(terminal);
  static posix::PosixSockets sockets;
  static posix::PosixFiles files;
  static posix::PosixProcess process(argc, argv, charset);
#ifdef FORECAST_TLS
  static Platform platform{screen, keys, sockets, files, process, &system_tls()};
#else
  static Platform platform{screen, keys, sockets, files, process};
#endif
  return platform;
}

bool open_closed_standard_streams() {
  // A descriptor that is not open would be the lowest free number, and the
  // next open (the connection, the file) would get it: the rows meant for
  // standard error would then go to the service, or into the forecast.
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    posix::note_closed_at_start(stream);
    // Inherited by what the program would start, as a standard stream is.
    const int null_device = posix::retry_interrupted(
        [&] { return ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY); });
    if (null_device < 0) return false;
    // The lower streams are open, so the open took this very number; the
    // move covers a system that hands out numbers in another order.
    if (null_device != stream) {
      const bool moved = ::dup2(null_device, stream) == stream;
      ::close(null_device);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace platform
