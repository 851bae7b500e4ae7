#pragma once

#include <cstdint>
#include <string_view>

namespace test_support {

// A row of the US keyboard as it lies: the characters of its keys unshifted
// and shifted, and the scan code of its first key (the others follow on).
struct KeyboardRow {
  std::uint8_t first_scan_code;
  std::string_view plain;
  std::string_view shifted;
};

// The US keyboard's character keys, row by row, the space bar last: a view of
// the layout kept apart from the program's own table, which the tests and the
// fuzz targets check it against.
inline constexpr KeyboardRow us_keyboard_rows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {0x39, " ", " "},
};

}  // namespace test_support
