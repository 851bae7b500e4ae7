/*
 * Opens a pseudo-terminal pair and keeps both ends until destruction or a hang-up, so the slave
 * stays open while users of its path come and go. Keys are written to the master and pass through
 * the terminal driver to the slave; output takes the opposite way. Waits for the driver share one
 * time limit, so a lost byte ends in a failure or a short result instead of a hang.
 */
#include "terminal_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace terminal_test {

namespace {

// Output control bytes that the backend never sends, so the marker cannot be
// mistaken for its output.
constexpr std::string_view marker = "\x02\x03\x02";

// A generous bound on waiting for the driver; only a broken test reaches it.
constexpr int driver_wait_ms = 10000;

}  // namespace

PseudoTerminal::PseudoTerminal(int columns, int rows) {
  // The slave can be opened only after grantpt and unlockpt have succeeded. O_NOCTTY, here and on
  // the slave, keeps the pair from becoming the test's controlling terminal.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const char* name = ::ptsname(master_);
  if (name == nullptr) throw std::runtime_error("no pseudo-terminal name");
  // Copied at once, since ptsname may return a static buffer that a later call overwrites.
  slave_path_ = name;
  slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  resize(columns, rows);
}

PseudoTerminal::~PseudoTerminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PseudoTerminal::type(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(master_, bytes.data(), bytes.size());
    // A signal that arrives before anything is written is no failure; the same bytes are tried
    // again. A partial write goes on with the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error("cannot type on the pseudo-terminal");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// While the driver is in canonical mode, input counts as ready only once a whole line has been
// typed.
bool PseudoTerminal::wait_input_ready() {
  pollfd wait{slave_, POLLIN, 0};
  return ::poll(&wait, 1, driver_wait_ms) == 1;
}

std::string PseudoTerminal::sent() {
  if (::write(slave_, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size())) {
    throw std::runtime_error("cannot mark the output");
  }
  std::string output;
  // The size test comes first, as the unsigned subtraction would wrap on short output. Comparing
  // the end of all the text so far also finds a marker split between two reads.
  while (output.size() < marker.size() ||
         output.compare(output.size() - marker.size(), marker.size(), marker) != 0) {
    pollfd wait{master_, POLLIN, 0};
    if (::poll(&wait, 1, driver_wait_ms) != 1) throw std::runtime_error("output marker lost");
    char chunk[4096];
    const ssize_t count = ::read(master_, chunk, sizeof chunk);
    if (count <= 0) throw std::runtime_error("cannot read the pseudo-terminal");
    output.append(chunk, static_cast<std::size_t>(count));
  }
  output.resize(output.size() - marker.size());
  return output;
}

// Unlike sent(), this does not throw on a time-out or a failed read but returns what has come, so
// the caller must check for the marker. Bytes read in the same chunk after it are returned too.
std::string PseudoTerminal::read_until(std::string_view marker) {
  std::string output;
  while (output.find(marker) == std::string::npos) {
    pollfd wait{master_, POLLIN, 0};
    if (::poll(&wait, 1, driver_wait_ms) != 1) break;
    char chunk[4096];
    const ssize_t count = ::read(master_, chunk, sizeof chunk);
    if (count <= 0) break;
    output.append(chunk, static_cast<std::size_t>(count));
  }
  return output;
}

termios PseudoTerminal::settings() const {
  termios settings{};
  ::tcgetattr(slave_, &settings);
  return settings;
}

// With no controlling terminal involved, no process gets SIGWINCH from this; a test that needs the
// signal raises it itself.
void PseudoTerminal::resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void PseudoTerminal::hang_up() {
  if (master_ >= 0) ::close(master_);
  // Keeps the destructor or a second call from closing a descriptor number that may by then belong
  // to something else.
  master_ = -1;
}

// Compares the flags and control characters one by one, as comparing whole structures would
// include padding. Line speeds are left out.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace terminal_test
