#include "console/number_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace console {

namespace {

constexpr int scaled_digits = 18;

long double power_of_ten(int exponent) {
  // Repeated multiplication keeps every power up to 10^27 exact in the
  // 64-bit mantissa, which covers all whole numbers below 2^53.
  long double result = 1.0L;
  const long double base = exponent < 0 ? 0.1L : 10.0L;
  for (int i = 0; i < std::abs(exponent); ++i) result *= base;
  return result;
}

// The magnitude as an 18-digit whole number and the decimal exponent of its
// first digit.
struct Scaled {
  std::uint64_t digits = 0;
  int exponent = 0;
};

// The decimal exponent of the magnitude's first digit, perhaps one off where
// the divisions round (scale_to_digits settles it). Worked out here rather
// than with log10: the program needs the maths library for nothing else.
int estimated_exponent(long double magnitude) {
  int exponent = 0;
  for (; magnitude >= 10.0L; magnitude /= 10.0L) ++exponent;
  for (; magnitude < 1.0L; magnitude *= 10.0L) --exponent;
  return exponent;
}

// Rounds half away from zero, as llroundl does, for 0 <= scaled < 10^18.
// The difference is exact: the whole part of such a value keeps every bit.
std::uint64_t rounded_to_whole(long double scaled) {
  const auto whole = static_cast<std::uint64_t>(scaled);
  return scaled - static_cast<long double>(whole) >= 0.5L ? whole + 1 : whole;
}

Scaled scale_to_digits(long double magnitude) {
  constexpr std::uint64_t low = 100000000000000000ULL;  // 10^17
  constexpr std::uint64_t high = low * 10;              // 10^18
  int exponent = estimated_exponent(magnitude);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int shift = scaled_digits - 1 - exponent;
    const long double scaled =
        shift >= 0 ? magnitude * power_of_ten(shift) : magnitude / power_of_ten(-shift);
    const std::uint64_t rounded =
        scaled >= static_cast<long double>(high) ? high : rounded_to_whole(scaled);
    if (rounded >= high) {
      ++exponent;
    } else if (rounded < low) {
      --exponent;
    } else {
      return Scaled{rounded, exponent};
    }
  }
  return Scaled{low, exponent};
}

// The first `count` digits in scientific form, with the exponent's sign and
// magnitude (at most four digits).
void append_scientific(NumberText& text, const char* digits, int count, char sign, int magnitude) {
  text.append(digits[0]);
  if (count > 1) {
    text.append('.');
    text.append(std::string_view(digits + 1, static_cast<std::size_t>(count - 1)));
  }
  text.append('E');
  text.append(sign);
  std::array<char, 12> exponent{};
  int length = 0;
  do {
    exponent[static_cast<std::size_t>(length++)] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (length > 0) text.append(exponent[static_cast<std::size_t>(--length)]);
}

}  // namespace

NumberText number_text(double value, int digits) {
  // Digit N+1 must exist among the scaled digits to decide the rounding;
  // with all 18 kept there is none, and nothing to round.
  digits = std::clamp(digits, 1, scaled_digits);
  const auto kept_count = static_cast<std::size_t>(digits);

  NumberText text;
  text.append(std::signbit(value) && !std::isnan(value) && value != 0 ? '-' : ' ');
  if (value == 0 || std::isnan(value)) {
    text.append("0 ");
    return text;
  }
  if (std::isinf(value)) {
    std::array<char, scaled_digits> nines{};
    nines.fill('9');
    append_scientific(text, nines.data(), digits, '+', 998);
    text.append(' ');
    return text;
  }

  const Scaled scaled = scale_to_digits(std::fabs(static_cast<long double>(value)));
  std::array<char, scaled_digits> all{};  // exactly 18 digits
  std::uint64_t rest = scaled.digits;
  for (std::size_t i = all.size(); i-- > 0; rest /= 10) all[i] = static_cast<char>('0' + rest % 10);
  int point = scaled.exponent + 1;  // digits before the point

  // Digit N+1 alone decides the rounding; exactly 5 rounds to even.
  std::array<char, scaled_digits> kept = all;
  const char decider = kept_count < all.size() ? all[kept_count] : '0';
  const bool odd = (kept[kept_count - 1] - '0') % 2 == 1;
  if (decider > '5' || (decider == '5' && odd)) {
    std::size_t i = kept_count;
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i > 0) {
      ++kept[i - 1];
    } else {
      // A carry out of the first digit: 1 and zeros, one digit more before
      // the point.
      kept[0] = '1';
      ++point;
    }
  }
  int count = digits;
  while (count > 1 && kept[static_cast<std::size_t>(count - 1)] == '0') --count;
  const std::string_view body(kept.data(), static_cast<std::size_t>(count));

  if (point >= count) {
    if (point > digits) {
      append_scientific(text, kept.data(), count, '+', point - 1);
    } else {
      text.append(body);
      text.append('0', point - count);
    }
  } else if (count - point > digits) {
    append_scientific(text, kept.data(), count, '-', 1 - point);
  } else if (point > 0) {
    text.append(body.substr(0, static_cast<std::size_t>(point)));
    text.append('.');
    text.append(body.substr(static_cast<std::size_t>(point)));
  } else {
    text.append('.');
    text.append('0', -point);
    text.append(body);
  }
  text.append(' ');
  return text;
}

std::string format_number(double value, int digits) {
  return std::string(number_text(value, digits).view());
}

}  // namespace console
