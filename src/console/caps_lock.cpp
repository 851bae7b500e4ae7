#include "console/caps_lock.h"

#include <array>

#include "platform/keys.h"

namespace console {

namespace {

struct ShiftPair {
  std::uint8_t scan_code;
  std::uint8_t unshifted;
  std::uint8_t shifted;
};

constexpr std::array<ShiftPair, 21> shift_pairs{{
    {0x02, '1', '!'},  {0x03, '2', '@'}, {0x04, '3', '#'},  {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'},  {0x08, '7', '&'}, {0x09, '8', '*'},  {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'},  {0x0D, '=', '+'}, {0x1A, '[', '{'},  {0x1B, ']', '}'}, {0x27, ';', ':'},
    {0x28, '\'', '"'}, {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x33, ',', '<'}, {0x34, '.', '>'},
    {0x35, '/', '?'},
}};

}  // namespace

std::uint8_t correct_caps_lock(std::uint8_t character, std::uint8_t scan_code,
                               std::uint16_t control_state) {
  if ((control_state & platform::control_key::caps_lock) == 0) return character;
  for (const ShiftPair& pair : shift_pairs) {
    if (pair.scan_code != scan_code) continue;
    const bool shift = (control_state & platform::control_key::shift) != 0;
    if (shift && character == pair.unshifted) return pair.shifted;
    if (!shift && character == pair.shifted) return pair.unshifted;
    return character;
  }
  return character;
}

}  // namespace console
