#pragma once

#include <array>
#include <cstdint>

namespace platform {

// The PC keyboard as the key events describe it: the scan codes of the keys
// and the US layout of the keys that type characters. Every scan code that
// the program names is named here.

// Scan codes of the keys that type no character of the layout.
namespace scan {
inline constexpr std::uint8_t escape = 0x01;
inline constexpr std::uint8_t backspace = 0x0E;
inline constexpr std::uint8_t tab = 0x0F;
inline constexpr std::uint8_t enter = 0x1C;
inline constexpr std::uint8_t ctrl = 0x1D;
inline constexpr std::uint8_t left_shift = 0x2A;
inline constexpr std::uint8_t right_shift = 0x36;
inline constexpr std::uint8_t alt = 0x38;
inline constexpr std::uint8_t space = 0x39;
inline constexpr std::uint8_t caps_lock = 0x3A;
inline constexpr std::uint8_t f1 = 0x3B;  // F1 to F10 follow one another
inline constexpr std::uint8_t num_lock = 0x45;
inline constexpr std::uint8_t scroll_lock = 0x46;
inline constexpr std::uint8_t home = 0x47;
inline constexpr std::uint8_t up = 0x48;
inline constexpr std::uint8_t page_up = 0x49;
inline constexpr std::uint8_t left = 0x4B;
inline constexpr std::uint8_t right = 0x4D;
inline constexpr std::uint8_t end = 0x4F;
inline constexpr std::uint8_t down = 0x50;
inline constexpr std::uint8_t page_down = 0x51;
inline constexpr std::uint8_t insert = 0x52;
inline constexpr std::uint8_t del = 0x53;
inline constexpr std::uint8_t f11 = 0x57;
inline constexpr std::uint8_t f12 = 0x58;
}  // namespace scan

// A key of the US layout that types ASCII: its scan code with the characters
// that it gives unshifted and shifted.
struct KeyCap {
  std::uint8_t scan_code;
  char plain;
  char shifted;
};

inline constexpr std::array<KeyCap, 48> us_layout = {{
    {0x02, '1', '!'},  {0x03, '2', '@'}, {0x04, '3', '#'},  {0x05, '4', '$'},
    {0x06, '5', '%'},  {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'},
    {0x0A, '9', '('},  {0x0B, '0', ')'}, {0x0C, '-', '_'},  {0x0D, '=', '+'},
    {0x10, 'q', 'Q'},  {0x11, 'w', 'W'}, {0x12, 'e', 'E'},  {0x13, 'r', 'R'},
    {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'},  {0x17, 'i', 'I'},
    {0x18, 'o', 'O'},  {0x19, 'p', 'P'}, {0x1A, '[', '{'},  {0x1B, ']', '}'},
    {0x1E, 'a', 'A'},  {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'},
    {0x22, 'g', 'G'},  {0x23, 'h', 'H'}, {0x24, 'j', 'J'},  {0x25, 'k', 'K'},
    {0x26, 'l', 'L'},  {0x27, ';', ':'}, {0x28, '\'', '"'}, {0x29, '`', '~'},
    {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'},  {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'},  {0x30, 'b', 'B'}, {0x31, 'n', 'N'},  {0x32, 'm', 'M'},
    {0x33, ',', '<'},  {0x34, '.', '>'}, {0x35, '/', '?'},  {scan::space, ' ', ' '},
}};

// The key of the layout with scan code `scan_code`; nullptr for keys that
// type no character.
constexpr const KeyCap* key_cap(std::uint8_t scan_code) {
  for (const KeyCap& key : us_layout) {
    if (key.scan_code == scan_code) return &key;
  }
  return nullptr;
}

// The scan code of the key that types the ASCII `character`, shifted or
// not; 0 for characters that no key of the layout types alone.
constexpr std::uint8_t scan_code_of(char character) {
  for (const KeyCap& key : us_layout) {
    if (key.plain == character || key.shifted == character) return key.scan_code;
  }
  return 0;
}

// A key that types a letter, the keys that Alt turns into commands.
constexpr bool is_letter(std::uint8_t scan_code) {
  const KeyCap* key = key_cap(scan_code);
  return key != nullptr && key->plain >= 'a' && key->plain <= 'z';
}

// Ctrl, Shift, Alt and the lock keys, which mean nothing pressed on their own.
constexpr bool is_modifier(std::uint8_t scan_code) {
  switch (scan_code) {
    case scan::ctrl:
    case scan::left_shift:
    case scan::right_shift:
    case scan::alt:
    case scan::caps_lock:
    case scan::num_lock:
    case scan::scroll_lock:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
