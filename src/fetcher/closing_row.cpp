#include "fetcher/closing_row.h"

#include <string>

namespace fetcher {

void put_closing_row(RunContext& run) {
  if (run.errors.code() == 0) {
    run.output.put_text("Completed.  End run.");
  } else {
    const std::uint8_t first = run.errors.first_code();
    run.output.alert_sound();
    run.output.put_text("Error " + std::to_string(first) + ": " +
                        std::string(error_message(first)) + ".  End run.");
  }
  run.output.end_line();
}

}  // namespace fetcher
