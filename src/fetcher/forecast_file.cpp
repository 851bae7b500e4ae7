#include "fetcher/forecast_file.h"

#include <new>
#include <string>

#include "fetcher/closing_row.h"

namespace fetcher {

namespace {

constexpr int record_length = 128;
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

  // The closing row shows the run's first error. When the exchange had one,
  // a failure of this step would go unseen behind it, and the user would
  // take the forecast for saved: it gets a row of its own.
  const bool failed_before = run.errors.first_code() != 0;
  run.errors.begin_step();
  std::string name;
  if (!make_file_name(zip, name)) {
    // Without a name there is no file to open or write: straight to the
    // closing row.
    run.errors.raise_error(errors::code::out_of_memory);
  } else {
    // The ZIP code comes from outside: it may name a file, never a folder.
    if (names_other_directory(zip)) {
      run.errors.raise_error(errors::code::bad_file_name);
    } else {
      channels::open_output_file(run.channels, forecast_channel, name, record_length);
    }
    channels::write_text(run.channels, forecast_channel, response);
    channels::write_line_end(run.channels, forecast_channel);
    channels::close_channel(run.channels, forecast_channel, channels::RequiredKind::any_kind);
  }

  if (failed_before && run.errors.step_code() != 0) put_error_row(run, run.errors.step_code());
  put_closing_row(run);
}

}  // namespace fetcher
