/*
 * Records raised codes and supplies the words for them. A raise updates the latest code and, if
 * still unset, the first one, and only then tests for a fatal code. A raised 0 is thus stored as
 * 51 and reads "Internal error".
 */
#include "fetcher/error_state.h"

namespace fetcher {

void ErrorState::raise_error(std::uint8_t code) {
  // A failure must never read as success, so 0 stands for an internal error.
  if (code == 0) code = 51;
  code_ = code;
  // Later failures leave this alone: after 57 and then 70, code_ is 70 and first_code_ is still
  // 57.
  if (first_code_ == 0) first_code_ = code;
  if (code >= first_fatal_code) process_.exit_process(fatal_exit_code);
}

// The views refer to literals, so callers may keep them; a number without a case, such as 0 or 56,
// gives an empty view.
std::string_view error_message(std::uint8_t code) {
  switch (code) {
    case 5:
      return "Illegal function call";
    case 7:
      return "Out of memory";
    case 24:
      return "Device timeout";
    case 51:
      return "Internal error";
    case 52:
      return "Bad file name or number";
    case 53:
      return "File not found";
    case 54:
      return "Bad file mode";
    case 55:
      return "File already open";
    case 57:
      return "Device I/O error";
    case 61:
      return "Disk full";
    case 62:
      return "Input past end of file";
    case 64:
      return "Bad file name";
    case 67:
      return "Too many files";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 71:
      return "Disk not ready";
    case 72:
      return "Disk media error";
    case 74:
      return "Rename across disks";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    default:
      return {};
  }
}

}  // namespace fetcher
