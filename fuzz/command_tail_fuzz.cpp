// Fuzzes the split of a process command line into program name and tail.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "fetcher/command_tail.h"

namespace {

// The tail as a text of its own, so that the line it was taken from may go.
std::string tail_of(const std::string& line) {
  return std::string(fetcher::locate_command_tail(std::string_view(line)));
}

// Properties that hold for any line at all.
void check_any_line(const std::string& line) {
  const std::string tail = tail_of(line);
  const std::string_view visible = std::string_view(line).substr(0, line.find('\0'));
  // The tail is taken verbatim from the end of the line, before any zero byte.
  FUZZ_CHECK(fuzz::ends_with(visible, tail));
  FUZZ_CHECK(tail.find('\0') == std::string::npos);
  // The blanks that separate it from the name never belong to it.
  FUZZ_CHECK(tail.empty() || tail.front() != ' ');
  // Whatever follows a zero byte is not part of the line.
  FUZZ_CHECK(tail_of(std::string(visible) + '\0' + line) == tail);
}

// Keeps the bytes that may stand in a program name that is not quoted.
std::string as_name(const std::string& bytes) {
  std::string name;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) > 0x20) name += c;
  }
  // A quote in front would make it a quoted name.
  while (!name.empty() && name.front() == '"') name.erase(0, 1);
  return name;
}

// Makes `bytes` into a tail that can follow blanks: no zero byte, no blank
// in front.
std::string as_tail(std::string bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  const std::size_t start = bytes.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : bytes.substr(start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int shape = input.ConsumeIntegralInRange(0, 2);
  const std::size_t blanks = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  const std::string first = input.ConsumeRandomLengthString(64);
  const std::string rest = input.ConsumeRemainingBytesAsString();

  check_any_line(first + rest);
  if (shape == 0) return 0;

  // A line built from a known name and tail must give that tail back.
  const std::string tail = as_tail(rest);
  if (shape == 1) {
    const std::string name = as_name(first);
    // Without a blank the tail must start with a control byte, or it would
    // run on as part of the name.
    const bool separated = blanks > 0 || tail.empty() || static_cast<unsigned char>(tail[0]) < 0x20;
    if ((name.empty() && blanks == 0) || !separated) return 0;
    const std::string line = name + std::string(blanks, ' ') + tail;
    FUZZ_CHECK(tail_of(line) == tail);
  } else {
    // A quoted name may hold blanks and needs no blank after it.
    std::string name = first.substr(0, first.find('\0'));
    std::erase(name, '"');
    const std::string line = '"' + name + '"' + std::string(blanks, ' ') + tail;
    FUZZ_CHECK(tail_of(line) == tail);
    // An unclosed quote leaves no tail.
    FUZZ_CHECK(tail_of('"' + name).empty());
  }
  return 0;
}
