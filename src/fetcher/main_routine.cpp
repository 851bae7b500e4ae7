#include "fetcher/main_routine.h"

#include <string_view>

#include "console/first_field.h"
#include "fetcher/banner.h"
#include "fetcher/byte_buffer.h"
#include "fetcher/closing_row.h"
#include "fetcher/forecast_exchange.h"
#include "fetcher/forecast_file.h"

namespace fetcher {

void main_routine(RunContext& run, std::string_view command_tail, std::string_view host) {
  run.output.end_line();
  for (const std::string_view line : banner) {
    run.output.put_text(line);
    run.output.end_line();
  }
  run.output.end_line();

  // A ZIP code from the command tail is used where it stands, in the command
  // line that lives for the whole run, and a typed one in the line buffer
  // reserved at start-up, so taking it needs no memory.
  std::string_view zip = command_tail;
  if (zip.empty()) {
    run.output.put_text(zip_prompt);
    zip = console::first_field(run.input.read_line());
    if (run.input.failure() != platform::InputFailure::none) {
      // A key that was typed is gone, or none could be read: what is left is
      // not the user's ZIP code, and an empty line is not the Enter alone
      // that ends in success.
      run.errors.raise_error(run.input.failure() == platform::InputFailure::out_of_memory
                                 ? errors::code::out_of_memory
                                 : errors::code::device_io_error);
      put_closing_row(run);
      return;
    }
  }
  if (zip.empty()) return;

  ByteBuffer response;
  if (!fetch_forecast(run, host, zip, response)) return;
  save_forecast(run, zip, response.view());
}

}  // namespace fetcher
