#include "console/caps_lock.h"

#include "platform/key_layout.h"
#include "platform/keys.h"

namespace console {

std::uint8_t correct_caps_lock(std::uint8_t character, std::uint8_t scan_code,
                               std::uint16_t control_state) {
  if ((control_state & platform::control_key::caps_lock) == 0) return character;
  // Letters are Caps Lock's own business, and the space bar types one
  // character either way: only the digit and punctuation keys are put back.
  const platform::KeyCap* key = platform::key_cap(scan_code);
  if (key == nullptr || platform::is_letter(scan_code) || key->plain == key->shifted) {
    return character;
  }
  const auto unshifted = static_cast<std::uint8_t>(key->plain);
  const auto shifted = static_cast<std::uint8_t>(key->shifted);
  const bool shift = (control_state & platform::control_key::shift) != 0;
  if (shift && character == unshifted) return shifted;
  if (!shift && character == shifted) return unshifted;
  return character;
}

}  // namespace console
