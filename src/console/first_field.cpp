/*
 * Narrows a view of the line, valid only while the line's bytes live.
 */
#include "console/first_field.h"

namespace console {

std::string_view first_field(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  std::string_view rest = line.substr(start);
  if (rest.front() == '"') {
    rest.remove_prefix(1);
    // With no closing quote, find gives npos and substr keeps everything.
    return rest.substr(0, rest.find('"'));
  }
  rest = rest.substr(0, rest.find(','));
  const std::size_t last = rest.find_last_not_of(' ');
  // A line ",b" leaves rest empty, hence npos.
  return last == std::string_view::npos ? std::string_view{} : rest.substr(0, last + 1);
}

}  // namespace console
