#pragma once

// What every Files backend must do, written once and instantiated for each
// backend (the POSIX one in the integration tests, the Win32 one under Wine,
// the in-memory fake in the unit tests). A backend's test file supplies a
// traits type:
//
//   struct Traits {
//     using Files = ...;                     // the backend, default-constructible
//     static std::string join(const std::string& folder, const std::string& name);
//     // Whether others can read a file while the backend holds it (POSIX
//     // locks only against writers; Windows shares nothing at all).
//     static constexpr bool readable_while_held;
//     // Whether names are paths through folders that must exist.
//     static constexpr bool has_folders;
//     // Optional: where the test looks at the files from outside the
//     // backend, with DiskStore's members; the disk unless named.
//     using Store = ...;
//   };

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace contracts {

// The files of a backend that keeps them on the disk, seen with the standard
// library rather than the code under test.
template <typename Files>
class DiskStore {
 public:
  explicit DiskStore(Files&) {}
  bool make_folder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::filesystem::create_directories(folder);
  }
  void remove_folder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  bool exists(const std::string& path) const { return std::filesystem::exists(path); }
  std::uintmax_t size(const std::string& path) const { return std::filesystem::file_size(path); }
  std::string contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};

template <typename Traits>
concept NamesAStore = requires {
  typename Traits::Store;
};

template <typename Traits>
struct StoreOf {
  using type = DiskStore<typename Traits::Files>;
};
template <NamesAStore Traits>
struct StoreOf<Traits> {
  using type = typename Traits::Store;
};

template <typename Traits>
class FilesContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of the test's own, so that runs side by side do not meet.
    folder_ = std::filesystem::temp_directory_path() /
              ("forecast-contract-" + std::to_string(std::random_device{}()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(store_.make_folder(folder_.string()));
  }
  void TearDown() override {
    for (const platform::Handle handle : open_) files_.close(handle);
    store_.remove_folder(folder_.string());
  }

  std::string path(const std::string& name) const { return Traits::join(folder_.string(), name); }

  std::string contents(const std::string& path) const { return store_.contents(path); }
  void put(const std::string& path, const std::string& bytes) { store_.put(path, bytes); }

  // Opens the way the channel layer does: last error cleared first, judged
  // by it afterwards. A handle it gives is closed at the end unless the test
  // closed it through close().
  platform::Handle create(const std::string& name) {
    files_.set_last_error(platform::file_error::none);
    const platform::Handle handle = files_.create_output_file(name.c_str());
    if (handle != platform::invalid_handle) open_.push_back(handle);
    return handle;
  }
  bool close(platform::Handle handle) {
    std::erase(open_, handle);
    return files_.close(handle);
  }
  bool write(platform::Handle handle, const std::string& bytes, std::size_t& written) {
    return files_.write(handle, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                        written);
  }

  typename Traits::Files files_;
  typename StoreOf<Traits>::type store_{files_};
  std::filesystem::path folder_;

 private:
  std::vector<platform::Handle> open_;
};

TYPED_TEST_SUITE_P(FilesContract);

TYPED_TEST_P(FilesContract, CreateMakesAMissingFileEmptyWithoutError) {
  const std::string name = this->path("12345.html");
  const platform::Handle file = this->create(name);
  ASSERT_NE(file, platform::invalid_handle);
  EXPECT_EQ(this->files_.last_error(), platform::file_error::none);
  EXPECT_EQ(this->files_.file_type(file), platform::file_type::disk);
  EXPECT_TRUE(this->store_.exists(name));
  EXPECT_EQ(this->store_.size(name), 0u);
  EXPECT_TRUE(this->close(file));
}

TYPED_TEST_P(FilesContract, CreateOpensAnExistingFileKeepsItAndSaysSo) {
  const std::string name = this->path("old.html");
  this->put(name, "old");
  const platform::Handle file = this->create(name);
  ASSERT_NE(file, platform::invalid_handle);
  EXPECT_EQ(this->files_.last_error(), platform::file_error::already_exists);
  // Opening alone keeps the contents; emptying is the caller's next step.
  EXPECT_TRUE(this->close(file));
  EXPECT_EQ(this->contents(name), "old");
}

TYPED_TEST_P(FilesContract, AHeldFileIsNotOpenedAgainUntilItIsClosed) {
  const std::string name = this->path("held.html");
  const platform::Handle first = this->create(name);
  ASSERT_NE(first, platform::invalid_handle);
  EXPECT_EQ(this->create(name), platform::invalid_handle);
  EXPECT_EQ(this->files_.last_error(), platform::file_error::sharing_violation);
  EXPECT_TRUE(this->close(first));
  EXPECT_NE(this->create(name), platform::invalid_handle);
}

TYPED_TEST_P(FilesContract, WritingOverAnOldFileThenTruncatingKeepsOnlyTheNewBytes) {
  const std::string name = this->path("data.bin");
  this->put(name, "0123456789abcdef");
  const platform::Handle file = this->create(name);
  ASSERT_NE(file, platform::invalid_handle);
  // Opening does not empty the file, and a write lands in place; where the
  // file can be read while held, each step shows at once.
  if constexpr (TypeParam::readable_while_held) {
    EXPECT_EQ(this->contents(name), "0123456789abcdef");
  }
  EXPECT_EQ(this->files_.rewind(file), 0u);
  std::size_t written = 0;
  ASSERT_TRUE(this->write(file, std::string("xy\0z", 4), written));
  EXPECT_EQ(written, 4u);
  if constexpr (TypeParam::readable_while_held) {
    EXPECT_EQ(this->contents(name), std::string("xy\0z456789abcdef", 16));
  }
  this->files_.set_last_error(platform::file_error::none);
  EXPECT_TRUE(this->files_.truncate_at_position(file));
  EXPECT_EQ(this->files_.last_error(), platform::file_error::none);
  if constexpr (TypeParam::readable_while_held) {
    EXPECT_EQ(this->contents(name), std::string("xy\0z", 4));
  }
  EXPECT_TRUE(this->close(file));
  EXPECT_EQ(this->contents(name), std::string("xy\0z", 4));
}

TYPED_TEST_P(FilesContract, TruncatingAtTheStartThenWritingReplacesLongerContents) {
  const std::string name = this->path("f.html");
  this->put(name, "older and much longer contents");
  const platform::Handle file = this->create(name);
  ASSERT_NE(file, platform::invalid_handle);
  this->files_.set_last_error(platform::file_error::none);
  EXPECT_EQ(this->files_.rewind(file), 0u);
  EXPECT_TRUE(this->files_.truncate_at_position(file));
  std::size_t written = 0;
  EXPECT_TRUE(this->write(file, "new\r\n", written));
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(this->files_.last_error(), platform::file_error::none);
  EXPECT_TRUE(this->close(file));
  EXPECT_EQ(this->contents(name), "new\r\n");
}

TYPED_TEST_P(FilesContract, WritesEveryByteValueUnchanged) {
  // Every byte value, several times over, in a pattern that does not repeat
  // every 256 bytes, so that a byte written from the wrong place shows.
  std::string bytes;
  for (int i = 0; i < 3 * 256; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 251) % 256));
  const std::string name = this->path("bytes.html");
  const platform::Handle file = this->create(name);
  ASSERT_NE(file, platform::invalid_handle);
  std::size_t written = 0;
  ASSERT_TRUE(this->write(file, bytes, written));
  EXPECT_EQ(written, bytes.size());
  ASSERT_TRUE(this->close(file));
  EXPECT_EQ(this->contents(name), bytes);
}

TYPED_TEST_P(FilesContract, RefusedOpensLeaveTheWindowsError) {
  struct Case {
    std::string name;
    std::uint32_t error;
    bool through_folders;
  };
  const std::vector<Case> cases = {
      {TypeParam::join(this->path("missing"), "12345.html"), platform::file_error::path_not_found,
       true},
      // A file where a folder should be.
      {TypeParam::join(this->path("data.bin"), "a.html"), platform::file_error::path_not_found,
       true},
      {this->folder_.string(), platform::file_error::access_denied, true},
      {"", platform::file_error::path_not_found, false},
  };
  this->put(this->path("data.bin"), "x");
  for (const Case& c : cases) {
    if (c.through_folders && !TypeParam::has_folders) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->create(c.name), platform::invalid_handle);
    EXPECT_EQ(this->files_.last_error(), c.error);
  }
  EXPECT_FALSE(this->store_.exists(this->path("missing")));
}

TYPED_TEST_P(FilesContract, CallsOnAClosedHandleFailWithInvalidHandle) {
  const platform::Handle file = this->create(this->path("closed.html"));
  ASSERT_NE(file, platform::invalid_handle);
  ASSERT_TRUE(this->close(file));

  this->files_.set_last_error(platform::file_error::none);
  EXPECT_FALSE(this->files_.close(file));
  EXPECT_EQ(this->files_.last_error(), platform::file_error::invalid_handle);

  this->files_.set_last_error(platform::file_error::none);
  std::size_t written = 7;
  EXPECT_FALSE(this->write(file, "x", written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(this->files_.last_error(), platform::file_error::invalid_handle);

  this->files_.set_last_error(platform::file_error::none);
  EXPECT_FALSE(this->files_.truncate_at_position(file));
  EXPECT_EQ(this->files_.last_error(), platform::file_error::invalid_handle);
}

TYPED_TEST_P(FilesContract, LastErrorIsWhatWasSet) {
  for (const std::uint32_t value :
       {1234u, platform::file_error::disk_full, platform::file_error::none}) {
    this->files_.set_last_error(value);
    EXPECT_EQ(this->files_.last_error(), value);
  }
}

TYPED_TEST_P(FilesContract, ErrorModeReturnsThePreviousMode) {
  const std::uint32_t quiet =
      platform::error_mode::fail_critical_errors | platform::error_mode::no_open_file_error_box;
  const std::uint32_t before = this->files_.set_error_mode(quiet);
  EXPECT_EQ(this->files_.set_error_mode(before), quiet);
  EXPECT_EQ(this->files_.set_error_mode(before), before);
}

REGISTER_TYPED_TEST_SUITE_P(FilesContract, CreateMakesAMissingFileEmptyWithoutError,
                            CreateOpensAnExistingFileKeepsItAndSaysSo,
                            AHeldFileIsNotOpenedAgainUntilItIsClosed,
                            WritingOverAnOldFileThenTruncatingKeepsOnlyTheNewBytes,
                            TruncatingAtTheStartThenWritingReplacesLongerContents,
                            WritesEveryByteValueUnchanged, RefusedOpensLeaveTheWindowsError,
                            CallsOnAClosedHandleFailWithInvalidHandle, LastErrorIsWhatWasSet,
                            ErrorModeReturnsThePreviousMode);

}  // namespace contracts
