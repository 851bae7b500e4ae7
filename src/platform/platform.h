#pragma once

#include "platform/files.h"
#include "platform/keys.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/sockets.h"
#include "platform/tls.h"

namespace platform {

// The operating system as the program sees it; tests hand in fakes.
struct Platform {
  Screen& screen;
  Keys& keys;
  Sockets& sockets;
  Files& files;
  Process& process;
  // The TLS library of an https build; null in an http build, which has none.
  Tls* tls = nullptr;
};

// The real backend of this build. `argc`/`argv` serve platforms whose
// command line is not kept by the system.
Platform& system_platform(int argc, char** argv);

// Gives every standard stream (input, output, error) that the process was
// started without the null device, so that no connection or file opened
// later takes its place and receives what is meant for the stream. Called
// first at start-up, before anything is opened. False when it cannot be
// done; start-up has then failed.
bool open_closed_standard_streams();

}  // namespace platform
