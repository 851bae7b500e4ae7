#pragma once

#include <cstdint>

namespace platform {

// An OS object as the platform names it: a console or file handle on Windows,
// a descriptor elsewhere. Callers only store and pass it back.
using Handle = std::intptr_t;

inline constexpr Handle invalid_handle = -1;

}  // namespace platform
