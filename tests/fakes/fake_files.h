#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_recorder.h"
#include "platform/files.h"

namespace fakes {

// An in-memory file system behind the file seam. It behaves as the Windows
// calls do where the channel code depends on it: an open of an existing file
// succeeds with ERROR_ALREADY_EXISTS as its last error, a file that is open
// cannot be opened again, an empty name is a path that is not found, and the
// last error is left alone on success.
// It has no folders, so the backends' contract rows of paths through a missing
// folder or of a folder opened as a file do not apply: a name is only a key.
// Every call is recorded by its name; what it was given, where that helps.
class FakeFiles final : public platform::Files, public CallRecorder {
 public:
  struct File {
    std::string bytes;
    std::uint32_t type = platform::file_type::disk;
  };

  // The files, by the name that the create call saw.
  std::map<std::string, File> files;

  // Failures to inject: the create of a name fails with the mapped error;
  // the other calls fail with the error given once it is set.
  std::map<std::string, std::uint32_t> create_errors;
  std::optional<std::uint32_t> type_error;
  std::optional<std::uint32_t> rewind_error;
  std::optional<std::uint32_t> end_of_file_error;
  std::optional<std::uint32_t> write_error;
  std::optional<std::uint32_t> close_error;
  // All files together hold at most this many bytes: a write that would
  // grow them beyond it takes what still fits and succeeds with the short
  // count, as a full disk or a device may do.
  std::optional<std::size_t> disk_size;

  // How names are measured against their limit: as the UTF-8 that a POSIX
  // file system stores (the code page's upper half as its characters), or
  // byte for byte, as Windows takes the code page.
  enum class NameMeasure : std::uint8_t { utf8, code_page };
  NameMeasure name_measure = NameMeasure::utf8;

  // What the fake saw, besides the calls.
  std::uint32_t error_mode = 0;
  std::vector<std::uint32_t> error_modes_set;

  // The handles that are open now.
  std::size_t open_handles() const { return open_.size(); }

  std::uint32_t set_error_mode(std::uint32_t mode) override;
  void set_last_error(std::uint32_t error) override;
  std::uint32_t last_error() override;
  platform::Handle create_output_file(const char* name) override;
  // A measure, not a call: not recorded.
  std::size_t name_length(std::string_view name) override;
  std::uint32_t file_type(platform::Handle file) override;
  std::uint32_t rewind(platform::Handle file) override;
  bool truncate_at_position(platform::Handle file) override;
  bool write(platform::Handle file, const std::uint8_t* bytes, std::size_t count,
             std::size_t& written) override;
  bool close(platform::Handle file) override;

 private:
  struct Open {
    std::string name;
    std::size_t position = 0;
  };

  bool fail(std::uint32_t error);
  std::size_t bytes_stored() const;
  Open* find(platform::Handle file);

  std::map<platform::Handle, Open> open_;
  platform::Handle next_handle_ = 100;
  std::uint32_t last_error_ = 0;
};

}  // namespace fakes
