#include "fetcher/forecast_file.h"

#include <string>

#include "fetcher/closing_row.h"

namespace fetcher {

namespace {

constexpr int record_length = 128;
constexpr std::uint8_t bad_file_name = 64;

}  // namespace

bool names_other_directory(std::string_view zip) {
  return zip.find_first_of("/\\:") != std::string_view::npos;
}

void save_forecast(RunContext& run, std::string_view zip, std::string_view response) {
  const std::string name = std::string(zip) + ".html";
  run.output.put_text("Writing data file " + name + "...");
  run.output.end_line();

  // The ZIP code comes from outside: it may name a file, never a folder.
  if (names_other_directory(zip)) {
    run.errors.raise_error(bad_file_name);
  } else {
    channels::open_output_file(run.channels, forecast_channel, name, record_length);
  }
  channels::write_text(run.channels, forecast_channel, response);
  channels::write_line_end(run.channels, forecast_channel);
  channels::close_channel(run.channels, forecast_channel, channels::RequiredKind::any_kind);

  put_closing_row(run);
}

}  // namespace fetcher
