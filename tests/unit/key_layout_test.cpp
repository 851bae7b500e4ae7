/*
 * Checks the US keyboard table and the functions that look things up in it: the scan code of a
 * character, and whether a scan code is a letter or a modifier. Separate test rows supply the
 * expected characters, and the two yes-or-no functions are tried on all 256 scan codes.
 */
#include "platform/key_layout.h"

#include <gtest/gtest.h>

#include <set>

#include "support/us_keyboard_rows.h"

namespace {

using platform::is_letter;
using platform::is_modifier;
using platform::scan_code_of;
namespace scan = platform::scan;

TEST(KeyLayout, EveryCharacterOfTheRowsIsTypedByItsKey) {
  for (const test_support::KeyboardRow& row : test_support::us_keyboard_rows) {
    for (std::size_t i = 0; i < row.plain.size(); ++i) {
      // Keys in a row have consecutive scan codes, so the position gives the code; plain and
      // shifted must list the same keys in the same order.
      const auto code = static_cast<std::uint8_t>(row.first_scan_code + i);
      EXPECT_EQ(scan_code_of(row.plain[i]), code) << row.plain[i];
      EXPECT_EQ(scan_code_of(row.shifted[i]), code) << row.shifted[i];
    }
  }
  EXPECT_EQ(scan_code_of(' '), scan::space);
}

TEST(KeyLayout, ControlBytesHaveNoKeyOfTheirOwn) {
  for (int c = 0; c < 0x20; ++c) EXPECT_EQ(scan_code_of(static_cast<char>(c)), 0) << c;
  EXPECT_EQ(scan_code_of('\x7f'), 0);
}

TEST(KeyLayout, EachKeyAndCharacterAppearsOnce) {
  std::set<std::uint8_t> codes;
  std::set<char> characters;
  for (const platform::KeyCap& key : platform::us_layout) {
    EXPECT_TRUE(codes.insert(key.scan_code).second) << int{key.scan_code};
    EXPECT_TRUE(characters.insert(key.plain).second) << key.plain;
    // A key with the same character in both states, such as the blank, would otherwise count as a
    // duplicate of itself.
    if (key.shifted != key.plain) {
      EXPECT_TRUE(characters.insert(key.shifted).second) << key.shifted;
    }
  }
  // Every printable ASCII character, the blank included.
  EXPECT_EQ(characters.size(), 95u);
}

TEST(KeyLayout, LettersAreTheTwentySixLetterKeys) {
  int letters = 0;
  for (int code = 0; code < 256; ++code) {
    const auto scan_code = static_cast<std::uint8_t>(code);
    // The three letter rows hold 10, 9 and 7 keys, 26 in all.
    const bool in_rows = (code >= 0x10 && code <= 0x19) || (code >= 0x1E && code <= 0x26) ||
                         (code >= 0x2C && code <= 0x32);
    EXPECT_EQ(is_letter(scan_code), in_rows) << code;
    if (is_letter(scan_code)) ++letters;
  }
  EXPECT_EQ(letters, 26);
}

TEST(KeyLayout, ModifiersAreCtrlShiftAltAndTheLocks) {
  const std::set<std::uint8_t> modifiers = {scan::ctrl,       scan::left_shift, scan::right_shift,
                                            scan::alt,        scan::caps_lock,  scan::num_lock,
                                            scan::scroll_lock};
  for (int code = 0; code < 256; ++code) {
    const auto scan_code = static_cast<std::uint8_t>(code);
    EXPECT_EQ(is_modifier(scan_code), modifiers.count(scan_code) == 1) << code;
  }
  // The loop compares against these same constants, so a wrong value could pass there; the literal
  // numbers pin them down.
  EXPECT_EQ(scan::ctrl, 0x1D);
  EXPECT_EQ(scan::left_shift, 0x2A);
  EXPECT_EQ(scan::right_shift, 0x36);
  EXPECT_EQ(scan::alt, 0x38);
  EXPECT_EQ(scan::caps_lock, 0x3A);
  EXPECT_EQ(scan::num_lock, 0x45);
  EXPECT_EQ(scan::scroll_lock, 0x46);
}

}  // namespace
