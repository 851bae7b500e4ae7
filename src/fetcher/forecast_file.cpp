#include "fetcher/forecast_file.h"

#include <array>
#include <new>
#include <string>

namespace fetcher {

namespace {

constexpr int record_length = 128;
constexpr std::uint8_t out_of_memory = 7;
constexpr std::uint8_t bad_file_name = 64;
constexpr std::string_view file_suffix = ".html";

// "ZIP.html", or false when there is no memory for it.
bool make_file_name(std::string_view zip, std::string& name) {
  try {
    name.reserve(zip.size() + file_suffix.size());
    name.append(zip);
    name.append(file_suffix);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The closing row of a run with an error: "Error 57: Device I/O error.  End
// run.", shown piece by piece so that it needs no memory.
void put_error_row(RunContext& run, std::uint8_t code) {
  std::array<char, 3> digits{};
  std::size_t count = 0;
  for (unsigned rest = code; count == 0 || rest != 0; rest /= 10) {
    digits[digits.size() - ++count] = static_cast<char>('0' + rest % 10);
  }
  run.output.put_text("Error ");
  run.output.put_text(std::string_view(digits.data() + digits.size() - count, count));
  run.output.put_text(": ");
  run.output.put_text(error_message(code));
  run.output.put_text(".  End run.");
}

}  // namespace

bool names_other_directory(std::string_view zip) {
  return zip.find_first_of("/\\:") != std::string_view::npos;
}

void save_forecast(RunContext& run, std::string_view zip, std::string_view response) {
  // The row shows the same bytes as one joined text would.
  run.output.put_text("Writing data file ");
  run.output.put_text(zip);
  run.output.put_text(file_suffix);
  run.output.put_text("...");
  run.output.end_line();

  std::string name;
  if (!make_file_name(zip, name)) {
    // Without a name there is no file to open or write: straight to the
    // closing row.
    run.errors.raise_error(out_of_memory);
  } else {
    // The ZIP code comes from outside: it may name a file, never a folder.
    if (names_other_directory(zip)) {
      run.errors.raise_error(bad_file_name);
    } else {
      channels::open_output_file(run.channels, forecast_channel, name, record_length);
    }
    channels::write_text(run.channels, forecast_channel, response);
    channels::write_line_end(run.channels, forecast_channel);
    channels::close_channel(run.channels, forecast_channel, channels::RequiredKind::any_kind);
  }

  if (run.errors.code() == 0) {
    run.output.put_text("Completed.  End run.");
  } else {
    run.output.alert_sound();
    put_error_row(run, run.errors.first_code());
  }
  run.output.end_line();
}

}  // namespace fetcher
