#pragma once

#include <cstdint>
#include <ostream>

#include "platform/keys.h"

namespace test_support {

// A key as the input events report it, to compare with the key a test
// expects.
struct Key {
  std::uint8_t character;
  std::uint8_t scan_code;
  std::uint16_t control_state;

  bool operator==(const Key&) const = default;
};

inline Key key_of(const platform::InputEvent& event) {
  return Key{event.character, event.scan_code, event.control_state};
}

inline std::ostream& operator<<(std::ostream& out, const Key& key) {
  return out << "{char " << int{key.character} << ", scan 0x" << std::hex << int{key.scan_code}
             << ", state 0x" << key.control_state << std::dec << "}";
}

}  // namespace test_support
