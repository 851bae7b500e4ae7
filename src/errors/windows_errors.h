#pragma once

#include <cstdint>

namespace errors {

// The error-state code for a Windows error number that a file call left.
std::uint8_t map_windows_error(std::uint32_t error);

}  // namespace errors
