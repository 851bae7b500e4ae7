// Fuzzes the first comma-separated field of a typed line.

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "console/first_field.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string field(console::first_field(line));

  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    FUZZ_CHECK(field.empty());
    return 0;
  }
  const std::string_view rest = line.substr(start);
  if (rest.front() == '"') {
    // Quoted: everything up to the closing quote, blanks and commas included.
    const std::string_view inside = rest.substr(1);
    FUZZ_CHECK(fuzz::starts_with(inside, field));
    FUZZ_CHECK(field.find('"') == std::string::npos);
    FUZZ_CHECK(field.size() == inside.size() || inside[field.size()] == '"');
    FUZZ_CHECK(console::first_field(" \"" + field + "\" x," + std::string(line)) == field);
    return 0;
  }
  // Not quoted: no comma, no blank at either end, and only blanks between
  // the field and the comma (or the end) that closes it.
  FUZZ_CHECK(fuzz::starts_with(rest, field));
  FUZZ_CHECK(field.find(',') == std::string::npos);
  // Only a comma right at the start leaves the field empty.
  FUZZ_CHECK(!field.empty() || rest.front() == ',');
  FUZZ_CHECK(field.empty() || (field.front() != ' ' && field.back() != ' '));
  const std::string_view after = rest.substr(field.size());
  const std::string_view gap = after.substr(0, after.find(','));
  FUZZ_CHECK(gap.find_first_not_of(' ') == std::string_view::npos);
  // The same field with other blanks around it and any other fields after
  // it reads the same.
  FUZZ_CHECK(console::first_field("  " + field + "   ," + std::string(line)) == field);
  return 0;
}
