#pragma once

#include "platform/files.h"
#include "platform/keys.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/sockets.h"

namespace platform {

// The operating system as the program sees it; tests hand in fakes.
struct Platform {
  Screen& screen;
  Keys& keys;
  Sockets& sockets;
  Files& files;
  Process& process;
};

// The real backend of this build. `argc`/`argv` serve platforms whose
// command line is not kept by the system.
Platform& system_platform(int argc, char** argv);

}  // namespace platform
