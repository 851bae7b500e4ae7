#include "platform/platform.h"

#include "platform/posix/posix_files.h"
#include "platform/posix/posix_keys.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/posix_sockets.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/signals.h"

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
  static Platform platform{screen, keys, sockets, files, process};
  return platform;
}

}  // namespace platform
