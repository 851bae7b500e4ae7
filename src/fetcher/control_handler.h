#pragma once

#include <cstdint>

namespace fetcher {

// Answers interrupt, break and close as handled so that none of them ends
// the run; session endings go to the default handler. Touches no state.
bool control_handler(std::uint32_t event);

}  // namespace fetcher
