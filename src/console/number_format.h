#pragma once

#include <string>

namespace console {

// The console's number format: a sign place ("-" or a blank), the value with
// at most `digits` significant digits in plain or scientific form, and one
// trailing blank. A byte count of 12345 gives " 12345 ".
std::string format_number(double value, int digits);

}  // namespace console
