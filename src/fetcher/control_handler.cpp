/*
 * Decides by one unsigned comparison: 0 to 2 give true, 5 gives false.
 */
#include "fetcher/control_handler.h"

namespace fetcher {

bool control_handler(std::uint32_t event) {
  constexpr std::uint32_t close_event = 2;
  return event <= close_event;
}

}  // namespace fetcher
