#include "console/number_format.h"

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

Scaled scale_to_digits(long double magnitude) {
  constexpr std::uint64_t low = 100000000000000000ULL;  // 10^17
  constexpr std::uint64_t high = low * 10;              // 10^18
  int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int shift = scaled_digits - 1 - exponent;
    const long double scaled =
        shift >= 0 ? magnitude * power_of_ten(shift) : magnitude / power_of_ten(-shift);
    const std::uint64_t rounded = static_cast<std::uint64_t>(std::llroundl(scaled));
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

std::string scientific(const std::string& digits, char sign, int magnitude) {
  std::string body(1, digits[0]);
  if (digits.size() > 1) {
    body += '.';
    body.append(digits, 1);
  }
  body += 'E';
  body += sign;
  body += std::to_string(magnitude);
  return body;
}

}  // namespace

std::string format_number(double value, int digits) {
  std::string text(1, std::signbit(value) && !std::isnan(value) && value != 0 ? '-' : ' ');
  if (value == 0 || std::isnan(value)) return text + "0 ";
  if (std::isinf(value)) {
    return text + scientific(std::string(static_cast<std::size_t>(digits), '9'), '+', 998) + " ";
  }

  const Scaled scaled = scale_to_digits(std::fabs(static_cast<long double>(value)));
  std::string all = std::to_string(scaled.digits);  // exactly 18 digits
  int point = scaled.exponent + 1;                  // digits before the point

  // Digit N+1 alone decides the rounding; exactly 5 rounds to even.
  std::string kept = all.substr(0, static_cast<std::size_t>(digits));
  const char decider = all[static_cast<std::size_t>(digits)];
  const bool odd = (kept.back() - '0') % 2 == 1;
  if (decider > '5' || (decider == '5' && odd)) {
    int i = digits - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++kept[static_cast<std::size_t>(i)];
    } else {
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++point;
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();

  const int count = static_cast<int>(kept.size());
  if (point >= count) {
    if (point > digits) return text + scientific(kept, '+', point - 1) + " ";
    return text + kept + std::string(static_cast<std::size_t>(point - count), '0') + " ";
  }
  if (count - point > digits) return text + scientific(kept, '-', 1 - point) + " ";
  if (point > 0) {
    kept.insert(static_cast<std::size_t>(point), 1, '.');
    return text + kept + " ";
  }
  return text + "." + std::string(static_cast<std::size_t>(-point), '0') + kept + " ";
}

}  // namespace console
