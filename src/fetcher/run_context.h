#pragma once

#include "channels/channels.h"
#include "console/console_output.h"
#include "console/line_input.h"
#include "errors/error_state.h"
#include "fetcher/forecast_host.h"
#include "platform/process.h"

namespace fetcher {

// What the main routine works with, set up by start-up for the whole run.
struct RunContext {
  console::ConsoleOutput& output;
  console::LineInput& input;
  channels::ChannelServices& channels;
  errors::ErrorState& errors;
  // The environment's proxy settings are read through it.
  platform::Process& process;
  // How the service is spoken to: fixed when the program is built.
  Scheme scheme = Scheme::http;
};

// The one channel number the main routine uses, first for the connection
// and then for the file.
inline constexpr std::int16_t forecast_channel = 1;

}  // namespace fetcher
