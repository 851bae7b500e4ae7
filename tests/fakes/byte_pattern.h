#pragma once

#include <cstddef>
#include <string>

namespace fakes {

// Test data in which every position of a run of 251 bytes holds another
// value. 251 divides no offset that the program uses (powers of two, 4096,
// 65536, 1 MB), so a byte taken from the wrong place differs from the right
// one. The values run from 0 to 250: zero and bytes above 0x7F included.
inline std::string byte_pattern(std::size_t size, std::size_t seed = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + seed) % 251);
  return bytes;
}

}  // namespace fakes
