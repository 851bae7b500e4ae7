#pragma once

#include <ostream>

namespace test_support {

// The first field of a row in a table of test cases. With
// testing::PrintToStringParamName() the name is the test's name, and a failure
// prints it for the row instead of the row's bytes.
struct NamedCase {
  const char* name;
};

inline std::ostream& operator<<(std::ostream& out, const NamedCase& c) {
  return out << c.name;
}

}  // namespace test_support
