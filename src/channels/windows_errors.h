#pragma once

#include <cstdint>

namespace channels {

// The error-state code for a Windows error number that a file call left.
std::uint8_t map_windows_error(std::uint32_t error);

}  // namespace channels
