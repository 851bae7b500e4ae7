#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/out_of_memory.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/system.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

// A line for a file or a pipe, read later as UTF-8 text: each byte goes as
// its glyph, exactly as the terminal would show it, so a control byte in a
// ZIP code never acts as a control code in a log either.
bool PosixScreen::write_line(Handle handle, const std::uint8_t* bytes, std::size_t count) {
  return failing_without_memory([&] {
    std::string line;
    line.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) vt::append_glyph(line, bytes[i]);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t written =
          retry_interrupted([&] { return ::write(descriptor(handle), rest.data(), rest.size()); });
      if (written <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  });
}

}  // namespace platform::posix
