/*
 * Keeps files as byte strings in one map and open handles, each with its file's name and position,
 * in another. Calls that take a handle record their name, look the handle up and report an
 * injected error before they touch any bytes, so a failed write or truncation leaves the contents
 * as they were. Contents outlive the handle, so a test can read them after the close.
 */
#include "fakes/fake_files.h"

#include <algorithm>
#include <array>

#include "platform/vt/code_page.h"

namespace fakes {

// Gives false so that bool calls can return it directly; the others ignore it and return their own
// failure value.
bool FakeFiles::fail(std::uint32_t error) {
  last_error_ = error;
  return false;
}

std::size_t FakeFiles::bytes_stored() const {
  std::size_t stored = 0;
  for (const auto& [name, file] : files) stored += file.bytes.size();
  return stored;
}

// The pointer stays good while other handles come and go, since map nodes do not move, but not
// past the close of its own handle.
FakeFiles::Open* FakeFiles::find(platform::Handle file) {
  const auto found = open_.find(file);
  return found == open_.end() ? nullptr : &found->second;
}

std::size_t FakeFiles::name_length(std::string_view name) {
  // Without a zero byte, find gives npos and substr keeps the whole name. The bytes 'a', 'b', 0,
  // 'c' measure 2 either way.
  const std::string_view kept = name.substr(0, name.find('\0'));
  if (name_measure == NameMeasure::code_page) return kept.size();
  std::size_t length = 0;
  std::array<char, platform::vt::max_utf8_length> glyph{};
  for (const char c : kept) {
    const auto byte = static_cast<std::uint8_t>(c);
    length += byte < 0x80 ? 1 : platform::vt::encode_glyph(byte, glyph.data());
  }
  return length;
}

std::uint32_t FakeFiles::set_error_mode(std::uint32_t mode) {
  record("set_error_mode");
  error_modes_set.push_back(mode);
  const std::uint32_t previous = error_mode;
  error_mode = mode;
  return previous;
}

void FakeFiles::set_last_error(std::uint32_t error) {
  record("set_last_error");
  last_error_ = error;
}

std::uint32_t FakeFiles::last_error() {
  record("last_error");
  return last_error_;
}

platform::Handle FakeFiles::create_output_file(const char* name) {
  record("create_output_file");
  const std::string path = name;
  if (path.empty()) {
    fail(platform::file_error::path_not_found);
    return platform::invalid_handle;
  }
  // Checked before the search for an open file, so an injected error wins over a sharing
  // violation.
  if (const auto refused = create_errors.find(path); refused != create_errors.end()) {
    fail(refused->second);
    return platform::invalid_handle;
  }
  for (const auto& [handle, open] : open_) {
    if (open.name == path) {
      fail(platform::file_error::sharing_violation);
      return platform::invalid_handle;
    }
  }
  // Must be asked before the next line, which creates a missing entry. An existing file keeps its
  // bytes there: opening does not empty it.
  const bool existed = files.count(path) != 0;
  files[path];
  // Numbers are not reused, so a closed handle stays invalid.
  const platform::Handle handle = next_handle_++;
  open_[handle] = Open{path, 0};
  if (existed) last_error_ = platform::file_error::already_exists;
  return handle;
}

std::uint32_t FakeFiles::file_type(platform::Handle file) {
  record("file_type");
  const Open* open = find(file);
  if (open == nullptr) {
    fail(platform::file_error::invalid_handle);
    return platform::file_type::unknown;
  }
  // Sets only the last error: the type returned still comes from the file's entry, so a test that
  // wants another type with this error sets it there.
  if (type_error) fail(*type_error);
  return files[open->name].type;
}

std::uint32_t FakeFiles::rewind(platform::Handle file) {
  record("rewind");
  Open* open = find(file);
  constexpr std::uint32_t invalid_position = 0xFFFFFFFF;
  if (open == nullptr) {
    fail(platform::file_error::invalid_handle);
    return invalid_position;
  }
  if (rewind_error) {
    fail(*rewind_error);
    return invalid_position;
  }
  open->position = 0;
  return 0;
}

bool FakeFiles::truncate_at_position(platform::Handle file) {
  record("truncate_at_position");
  const Open* open = find(file);
  if (open == nullptr) return fail(platform::file_error::invalid_handle);
  if (end_of_file_error) return fail(*end_of_file_error);
  // After a rewind this empties the file; after a rewind and a write of 5 bytes it keeps those 5.
  files[open->name].bytes.resize(open->position);
  return true;
}

bool FakeFiles::write(platform::Handle file, const std::uint8_t* bytes, std::size_t count,
                      std::size_t& written) {
  record("write");
  written = 0;
  Open* open = find(file);
  if (open == nullptr) return fail(platform::file_error::invalid_handle);
  if (write_error) return fail(*write_error);
  std::string& contents = files[open->name].bytes;
  std::size_t taken = count;
  if (disk_size) {
    // Only the bytes past the file's end take new room.
    const std::size_t after =
        contents.size() > open->position ? contents.size() - open->position : 0;
    const std::size_t overwritten = std::min(count, after);
    const std::size_t stored = bytes_stored();
    // The comparison keeps the unsigned subtraction from wrapping when a test has stored more than
    // the disk holds.
    const std::size_t room = stored < *disk_size ? *disk_size - stored : 0;
    // With one file of 10 bytes, position 6, a disk of 12 and a count of 8, 4 bytes overwrite and
    // 2 find room, so 6 are taken.
    taken = std::min(count, overwritten + room);
  }
  if (contents.size() < open->position + taken) contents.resize(open->position + taken);
  std::copy(bytes, bytes + taken, contents.begin() + static_cast<std::ptrdiff_t>(open->position));
  open->position += taken;
  written = taken;
  return true;
}

bool FakeFiles::close(platform::Handle file) {
  record("close");
  // A second close fails here, before any injected error.
  if (open_.erase(file) == 0) return fail(platform::file_error::invalid_handle);
  // The handle is gone even when the close reports a failure.
  if (close_error) return fail(*close_error);
  return true;
}

}  // namespace fakes
