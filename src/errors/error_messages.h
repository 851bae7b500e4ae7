#pragma once

#include <cstdint>
#include <string_view>

namespace errors {

// A code and the text that the closing error row shows for it ("Error 57:
// Device I/O error.  End run.").
struct ErrorText {
  std::uint8_t code;
  std::string_view message;
};

// The text shown for a code. Empty for a code nothing raises.
std::string_view error_message(std::uint8_t code);

}  // namespace errors
