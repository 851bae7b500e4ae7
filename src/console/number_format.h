#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace console {

// A formatted number, kept without the heap so that showing one can never
// run out of memory. The longest text of the format has 27 bytes.
class NumberText {
 public:
  std::string_view view() const { return {bytes_.data(), size_}; }

  void append(char byte) {
    if (size_ < bytes_.size()) bytes_[size_++] = byte;
  }
  void append(char byte, int count) {
    for (; count > 0; --count) append(byte);
  }
  void append(std::string_view bytes) {
    for (const char byte : bytes) append(byte);
  }

 private:
  std::array<char, 32> bytes_{};
  std::size_t size_ = 0;
};

// The console's number format: a sign place ("-" or a blank), the value with
// at most `digits` significant digits in plain or scientific form, and one
// trailing blank. A byte count of 12345 gives " 12345 ". A digit count below
// 1 is taken as 1, one above 18 (all that the value is scaled to) as 18.
NumberText number_text(double value, int digits);

// The same, as a text of its own.
std::string format_number(double value, int digits);

}  // namespace console
