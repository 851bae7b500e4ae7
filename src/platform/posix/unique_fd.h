#pragma once

#include <unistd.h>

#include "platform/unique_resource.h"

namespace platform::posix {

struct FdTraits {
  static int invalid() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  static void close(int fd) { ::close(fd); }
};

// An owned file descriptor, closed when it goes.
using UniqueFd = UniqueResource<FdTraits>;

}  // namespace platform::posix
