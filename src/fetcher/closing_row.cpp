#include "fetcher/closing_row.h"

#include <array>

namespace fetcher {

namespace {

// "Error 57: Device I/O error" and the given ending, shown piece by piece so
// that it needs no memory.
void put_error(RunContext& run, std::uint8_t code, std::string_view ending) {
  std::array<char, 3> digits{};
  std::size_t count = 0;
  for (unsigned rest = code; count == 0 || rest != 0; rest /= 10) {
    digits[digits.size() - ++count] = static_cast<char>('0' + rest % 10);
  }
  run.output.put_text("Error ");
  run.output.put_text(std::string_view(digits.data() + digits.size() - count, count));
  run.output.put_text(": ");
  run.output.put_text(errors::error_message(code));
  run.output.put_text(ending);
}

}  // namespace

void put_error_row(RunContext& run, std::uint8_t code) {
  put_error(run, code, ".");
  run.output.end_line();
}

void put_closing_row(RunContext& run) {
  // A row that could not be shown is a failure of the run, as a page that
  // could not be saved is: the user did not see what happened.
  if (run.output.output_lost()) run.errors.raise_error(errors::code::device_io_error);
  if (run.errors.code() == 0) {
    run.output.put_text("Completed.  End run.");
  } else {
    run.output.alert_sound();
    put_error(run, run.errors.first_code(), ".  End run.");
  }
  run.output.end_line();
}

}  // namespace fetcher
