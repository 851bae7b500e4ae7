// Fuzzes the console's number format with any double and digit count.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "console/number_format.h"

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::size_t trailing_zeros(std::string_view digits) {
  const std::size_t last = digits.find_last_not_of('0');
  return last == std::string_view::npos ? digits.size() : digits.size() - last - 1;
}

// The layout of a body: how many significant digits it shows (D) and how
// many of them stand before the decimal point (P), checked against the rules
// for choosing between plain and scientific form.
struct Layout {
  int shown = 0;   // D
  int before = 0;  // P
};

Layout check_body(std::string_view body, int n) {
  const std::size_t e = body.find('E');
  if (e != std::string_view::npos) {
    // d[.ddd]E{+|-}x with the exponent's magnitude in one to four digits.
    const std::string_view mantissa = body.substr(0, e);
    const std::string_view exponent = body.substr(e + 2);
    FUZZ_CHECK(e + 2 < body.size());
    FUZZ_CHECK(body[e + 1] == '+' || body[e + 1] == '-');
    FUZZ_CHECK(all_digits(exponent) && exponent.size() <= 4 && exponent[0] != '0');
    FUZZ_CHECK(mantissa[0] >= '1' && mantissa[0] <= '9');
    std::string digits(1, mantissa[0]);
    if (mantissa.size() > 1) {
      FUZZ_CHECK(mantissa[1] == '.' && all_digits(mantissa.substr(2)));
      digits += mantissa.substr(2);
      FUZZ_CHECK(digits.back() != '0');
    }
    const int magnitude = std::atoi(std::string(exponent).c_str());
    Layout layout{static_cast<int>(digits.size()), 0};
    if (body[e + 1] == '+') {
      layout.before = magnitude + 1;
      FUZZ_CHECK(layout.before > n);  // a whole number too long to show plain
    } else {
      layout.before = 1 - magnitude;
      FUZZ_CHECK(layout.shown - layout.before > n);  // too many places after the point
    }
    FUZZ_CHECK(layout.shown <= n);
    return layout;
  }
  const std::size_t point = body.find('.');
  if (point == std::string_view::npos) {
    // A whole number: its digits, then zeros up to the point.
    FUZZ_CHECK(all_digits(body) && body[0] != '0');
    const int before = static_cast<int>(body.size());
    FUZZ_CHECK(before <= n);
    return Layout{before - static_cast<int>(trailing_zeros(body)), before};
  }
  const std::string_view whole = body.substr(0, point);
  const std::string_view fraction = body.substr(point + 1);
  FUZZ_CHECK(all_digits(fraction) && fraction.back() != '0');
  if (whole.empty()) {
    // Below 1: no zero before the point, zeros, then the digits.
    const std::size_t zeros = fraction.find_first_not_of('0');
    FUZZ_CHECK(static_cast<int>(fraction.size()) <= n);
    const Layout layout{static_cast<int>(fraction.size() - zeros), -static_cast<int>(zeros)};
    FUZZ_CHECK(layout.shown <= n);
    return layout;
  }
  FUZZ_CHECK(all_digits(whole) && whole[0] != '0');
  const Layout layout{static_cast<int>(whole.size() + fraction.size()),
                      static_cast<int>(whole.size())};
  FUZZ_CHECK(layout.shown <= n);
  return layout;
}

// The body for a whole number, worked out on its decimal digits alone: the
// digit after the N-th decides, a 5 rounds to even, a carry may add a digit.
std::string whole_number_body(std::uint64_t magnitude, int n) {
  const std::string all = std::to_string(magnitude);
  if (static_cast<int>(all.size()) <= n) return all;
  std::string kept = all.substr(0, static_cast<std::size_t>(n));
  int before = static_cast<int>(all.size());
  const char decider = all[static_cast<std::size_t>(n)];
  if (decider > '5' || (decider == '5' && (kept.back() - '0') % 2 == 1)) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) {
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++before;
    } else {
      ++kept[i - 1];
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  std::string body(1, kept[0]);
  if (kept.size() > 1) body += "." + kept.substr(1);
  return body + "E+" + std::to_string(before - 1);
}

void check_format(double value, int n) {
  const std::string text = console::format_number(value, n);
  FUZZ_CHECK(text.size() >= 3);
  const bool negative = std::signbit(value) && !std::isnan(value) && value != 0;
  FUZZ_CHECK(text[0] == (negative ? '-' : ' '));
  FUZZ_CHECK(text.back() == ' ');
  const std::string_view body = std::string_view(text).substr(1, text.size() - 2);
  FUZZ_CHECK(body.find(' ') == std::string_view::npos);

  if (value == 0 || std::isnan(value)) {
    FUZZ_CHECK(body == "0");
    return;
  }
  if (std::isinf(value)) {
    std::string nines = "9";
    if (n > 1) nines += "." + std::string(static_cast<std::size_t>(n - 1), '9');
    FUZZ_CHECK(body == nines + "E+998");
    return;
  }

  const Layout layout = check_body(body, n);
  // The shown value is the value rounded to N significant digits. The digit
  // after the N-th alone decides, so a 5 followed by more digits may round
  // down (up to 0.6 of the last unit off); the scaling in extended precision
  // adds a few units of the 18th digit at most.
  const long double shown = std::strtold(std::string(body).c_str(), nullptr);
  const long double magnitude = std::fabs(static_cast<long double>(value));
  const long double unit = std::pow(10.0L, layout.before - n);
  const long double last = std::pow(10.0L, layout.before - 18);
  FUZZ_CHECK(std::fabs(shown - magnitude) <= 0.6L * unit + 3 * last);

  // A whole number below 10^18 scales to 18 digits without error, so its
  // body follows from its decimal digits exactly: digit for digit when it has
  // at most N of them, rounded in scientific form when it has more.
  if (std::trunc(value) == value && std::fabs(value) < 1e18) {
    const auto whole = static_cast<std::uint64_t>(std::fabs(value));
    FUZZ_CHECK(body == whole_number_body(whole, n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Mostly the 15 digits that the console uses, but any count it allows.
  const int n = input.ConsumeBool() ? 15 : input.ConsumeIntegralInRange(1, 17);
  double value = 0;
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      value = std::bit_cast<double>(input.ConsumeIntegral<std::uint64_t>());
      break;
    case 1:
      // Whole numbers below 2^53, the kind that byte counts are, and a few
      // longer ones.
      value = static_cast<double>(
          input.ConsumeIntegralInRange<std::int64_t>(-(1LL << 53) + 1, (1LL << 53) - 1));
      if (input.ConsumeBool()) value *= static_cast<double>(input.ConsumeIntegralInRange(1, 100));
      break;
    default:
      value = input.ConsumeFloatingPoint<double>();
      break;
  }
  check_format(value, n);
  return 0;
}
