#pragma once

#include <string>
#include <string_view>

#include <termios.h>

namespace terminal_test {

// A pseudo-terminal for the backend to run against: the backend gets the
// slave side (by descriptor or by name), the test plays the terminal on the
// master side, reading what was sent and typing keys.
class PseudoTerminal {
 public:
  PseudoTerminal(int columns, int rows);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int slave() const { return slave_; }
  const std::string& slave_path() const { return slave_path_; }

  // Bytes as if typed on the keyboard.
  void type(std::string_view bytes);

  // Waits until the slave side has input to read (the typed bytes have made
  // it through the terminal driver).
  bool wait_input_ready();

  // Everything the slave side has sent since the last call. A marker is sent
  // through the slave after the backend's output and read up to, so nothing
  // still in the driver is missed and no time-out decides.
  std::string sent();

  // Reads what the slave side sends until `marker` has come (or the driver
  // time-out passes); for playing a terminal that answers while the backend
  // waits. Everything read is returned, the marker included.
  std::string read_until(std::string_view marker);

  termios settings() const;

  // Changes the window size, as a person resizing the terminal would.
  void resize(int columns, int rows);

  // Closes the master side: the terminal has gone away.
  void hang_up();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

bool same_settings(const termios& a, const termios& b);

}  // namespace terminal_test
