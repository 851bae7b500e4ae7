#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>

#include "fakes/fake_files.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_process.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_sockets.h"
#include "fetcher/process_run.h"
#include "platform/platform.h"

namespace unit {

// A port as the socket calls take it.
inline std::uint16_t network_order(std::uint16_t port) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint16_t>((port << 8) | (port >> 8));
  } else {
    return port;
  }
}

// A whole run of the program against fakes of every part of the platform.
// Standard output and error show the one console; standard input is its
// input. What the service and the name system know is each test's own.
struct ProgramRun {
  explicit ProgramRun(std::string command_line) : process(std::move(command_line)) {
    screen.screens = {fakes::FakeProcess::output_handle, fakes::FakeProcess::error_handle};
    screen.inputs = {fakes::FakeProcess::input_handle};
  }

  // The exit code; a run that returns instead of ending the process fails.
  int run() {
    try {
      fetcher::run_process(platform);
    } catch (const fakes::ProcessExit& exit) {
      return exit.code;
    }
    ADD_FAILURE() << "the process did not end";
    return -1;
  }

  std::string row(int y) const { return screen.row_text(y); }

  fakes::FakeScreen screen{80, 25};
  fakes::FakeKeys keys;
  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeProcess process;
  platform::Platform platform{screen, keys, sockets, files, process};
};

}  // namespace unit
