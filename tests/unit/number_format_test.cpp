/*
 * Checks the text that console::format_number gives for a double and a digit count: a sign column,
 * the digits with or without an exponent, and a closing blank. A parameterized table fixes the
 * layout at 15 digits; the plain tests after it cover 18 digits, whole numbers of up to 32 bits
 * and digit counts out of range. The tests share no state and can run in any order.
 */
#include "console/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// The text is compared whole, so the sign column (blank or minus) and the closing blank count too.
struct NumberCase {
  double value;
  const char* text;
};

class NumberFormatTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberFormatTest, FormatsWithFifteenDigits) {
  EXPECT_EQ(console::format_number(GetParam().value, 15), GetParam().text);
}

// Numbers of up to 15 whole digits stay plain: 999999999999999 does, while 1e15 needs a sixteenth
// digit and takes an exponent. A zero before the point is dropped, negative zero shows no minus,
// and NaN reads as 0. The cases carry no names, so a row put in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberFormatTest,
    testing::Values(NumberCase{0, " 0 "}, NumberCase{-0.0, " 0 "}, NumberCase{7, " 7 "},
                    NumberCase{2147483647, " 2147483647 "}, NumberCase{-12345, "-12345 "},
                    NumberCase{1000, " 1000 "}, NumberCase{1.5, " 1.5 "}, NumberCase{-0.5, "-.5 "},
                    NumberCase{0.001, " .001 "}, NumberCase{999999999999999, " 999999999999999 "},
                    NumberCase{1e15, " 1E+15 "},
                    NumberCase{1234567890123456, " 1.23456789012346E+15 "},
                    NumberCase{1e-16, " 1E-16 "}, NumberCase{1.5e-15, " 1.5E-15 "},
                    NumberCase{23456, " 23456 "}, NumberCase{4294967295.0, " 4294967295 "},
                    // Digit 16 is exactly 5: round to even.
                    NumberCase{1000000000000025, " 1.00000000000002E+15 "},
                    NumberCase{1000000000000035, " 1.00000000000004E+15 "},
                    // A carry out of the first digit adds a digit before the point.
                    NumberCase{9999999999999996, " 1E+16 "},
                    NumberCase{std::numeric_limits<double>::infinity(), " 9.99999999999999E+998 "},
                    NumberCase{-std::numeric_limits<double>::infinity(), "-9.99999999999999E+998 "},
                    NumberCase{std::nan(""), " 0 "},
                    // The ends of the range, and a whole power of ten just missed.
                    NumberCase{std::numeric_limits<double>::max(), " 1.79769313486232E+308 "},
                    NumberCase{std::numeric_limits<double>::min(), " 2.2250738585072E-308 "},
                    // Digit 16 is 5 (of ...2465): even stays.
                    NumberCase{std::numeric_limits<double>::denorm_min(),
                               " 4.94065645841246E-324 "},
                    NumberCase{999.9999999999999, " 1000 "}));

// With all 18 digits, a double just below a power of ten shows as just below.
TEST(NumberFormat, EighteenDigitsShowADoubleJustBelowAPowerOfTen) {
  // Rounded to 15 digits this value would carry up to 1E+98.
  EXPECT_EQ(console::format_number(1e98, 18), " 9.99999999999999998E+97 ");
  EXPECT_EQ(console::format_number(1e-305, 18), " 9.99999999999999996E-306 ");
}

TEST(NumberFormat, EveryWholeCountIsItsDigitsBetweenBlanks) {
  // The steps are 1, 4, 13, 40 and so on up to 1743392200, all exact in a double and short enough
  // to need no exponent.
  for (double count = 1; count < 4294967296.0; count = count * 3 + 1) {
    const std::string digits = std::to_string(static_cast<unsigned long long>(count));
    EXPECT_EQ(console::format_number(count, 15), " " + digits + " ");
  }
}

// Digit counts outside 1 to 18 are taken as the nearest of the two.
TEST(NumberFormat, DigitCountsOutsideTheRangeTakeItsNearestEnd) {
  const struct {
    int digits;
    int taken_as;
  } counts[] = {{0, 1},   {-1, 1},    {std::numeric_limits<int>::min(), 1},
                {19, 18}, {1000, 18}, {std::numeric_limits<int>::max(), 18}};
  const double values[] = {2.5,
                           1.0 / 3,
                           -0.000123456789,
                           1234567890123456789.0,
                           1e300,
                           std::numeric_limits<double>::infinity()};
  for (const auto& count : counts) {
    for (const double value : values) {
      // This shows only that two calls agree; the literal texts after the loop pin what they agree
      // on.
      EXPECT_EQ(console::format_number(value, count.digits),
                console::format_number(value, count.taken_as))
          << value << " with " << count.digits << " digits";
    }
  }
  // With one digit 2.5 is a tie, and the even digit 2 wins over 3.
  EXPECT_EQ(console::format_number(2.5, 0), " 2 ");
  EXPECT_EQ(console::format_number(0.5, 19), " .5 ");
  // Infinity shows as many nines as there are digits: one here, eighteen below.
  EXPECT_EQ(console::format_number(std::numeric_limits<double>::infinity(), 0), " 9E+998 ");
  EXPECT_EQ(console::format_number(std::numeric_limits<double>::infinity(), 99),
            " 9.99999999999999999E+998 ");
}

}  // namespace
