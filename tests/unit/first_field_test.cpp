/*
 * Checks, with a table of input lines, what first_field returns as a line's first field.
 */
#include "console/first_field.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FieldCase {
  std::string line;
  std::string field;
};

class FirstFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(FirstFieldTest, TakesTheFirstField) {
  EXPECT_EQ(console::first_field(GetParam().line), GetParam().field);
}

// A comma ends the field; outer blanks go, but a tab stays. A quote counts only as the first
// non-blank character, and then protects commas and blanks up to its partner. The explicit length
// 3 keeps the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstFieldTest,
    testing::Values(FieldCase{"12345", "12345"}, FieldCase{"  12345  ", "12345"},
                    FieldCase{"12345,678", "12345"}, FieldCase{"12 345", "12 345"},
                    FieldCase{",12345", ""}, FieldCase{"     ", ""}, FieldCase{"", ""},
                    FieldCase{"\"123,45\"", "123,45"}, FieldCase{"\"12345", "12345"},
                    FieldCase{"\"123 45\" more text", "123 45"}, FieldCase{"12\"34,5", "12\"34"},
                    FieldCase{"\t12345 ", "\t12345"}, FieldCase{"  \"\"", ""},
                    FieldCase{std::string("1\0002", 3), std::string("1\0002", 3)},
                    FieldCase{"\xE9t\xE9 , x", "\xE9t\xE9"}));

}  // namespace
