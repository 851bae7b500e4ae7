/*
 * Runs the Win32 file backend on real files in a temporary folder that the fixture makes afresh
 * for each test. Calls go through the seam and are judged by their result and by the last error,
 * which is shared state of the thread: it has to be cleared before a call and read straight after
 * it. Contents are read back with standard streams once the seam's handle is closed, because a
 * held file is shared with nobody. SeamFile closes its handle even when an assertion leaves the
 * test early, so that TearDown can remove the folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_files.h"

namespace {

using platform::Handle;
using platform::invalid_handle;
namespace file_error = platform::file_error;
namespace file_type = platform::file_type;

// A file handle that the test got through the seam, closed through the seam.
class SeamFile {
 public:
  // Keeps a reference, so the Files object must outlive this one; the fixture's member does. An
  // invalid handle is accepted, which lets a test wrap the result of an open before checking it.
  SeamFile(platform::Files& files, Handle handle) : files_(files), handle_(handle) {}
  // A copy would close the same handle a second time.
  SeamFile(const SeamFile&) = delete;
  SeamFile& operator=(const SeamFile&) = delete;
  ~SeamFile() {
    if (handle_ != invalid_handle) files_.close(handle_);
  }
  Handle get() const { return handle_; }
  // Hands the handle to the caller and leaves the invalid value behind, so the destructor does
  // nothing. Tests use it to close the file themselves and check the result of that close.
  Handle release() { return std::exchange(handle_, invalid_handle); }

 private:
  platform::Files& files_;
  Handle handle_;
};

// Binary mode matters: text mode on Windows would turn "\r\n" into "\n" and stop at a 0x1A byte. A
// file that cannot be opened reads as empty.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, which frees the file before the seam opens it without sharing.
void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the test's name keeps the tests of one run
    // apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("forecast-files-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process may have had the same id and left its folder. create_directories returns
    // false for a folder that is already there, so it has to go first.
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a file that is still held cannot turn the
    // clean-up into a failure.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Opens the way the channel layer does: last error cleared first, judged
  // by it afterwards.
  Handle create(const std::string& name, std::uint32_t& error) {
    files_.set_last_error(file_error::none);
    const Handle handle = files_.create_output_file(name.c_str());
    error = files_.last_error();
    return handle;
  }

  platform::win32::Win32Files files_;
  std::filesystem::path dir_;
};

TEST_F(Win32Files, CreateMakesMissingFileWithoutError) {
  // A value that is not the expected one, so that the check shows create wrote it.
  std::uint32_t error = 99;
  SeamFile file(files_, create(path("12345.html"), error));
  ASSERT_NE(file.get(), invalid_handle);
  EXPECT_EQ(error, file_error::none);
  EXPECT_EQ(files_.file_type(file.get()), file_type::disk);
  EXPECT_TRUE(std::filesystem::exists(path("12345.html")));
  EXPECT_EQ(std::filesystem::file_size(path("12345.html")), 0u);
}

TEST_F(Win32Files, CreateOpensExistingFileAndSaysSo) {
  write_all(path("old.html"), "old");
  std::uint32_t error = 0;
  SeamFile file(files_, create(path("old.html"), error));
  ASSERT_NE(file.get(), invalid_handle);
  EXPECT_EQ(error, file_error::already_exists);
  // Opening alone keeps the contents; emptying is the caller's next step.
  ASSERT_TRUE(files_.close(file.release()));
  EXPECT_EQ(read_all(path("old.html")), "old");
}

TEST_F(Win32Files, RewindAndEndOfFileReplaceLongerContents) {
  // The old text has 30 bytes and the new one 5, so without the truncation 25 old bytes would
  // follow the new ones.
  write_all(path("f.html"), "older and much longer contents");
  std::uint32_t error = 0;
  SeamFile file(files_, create(path("f.html"), error));
  ASSERT_NE(file.get(), invalid_handle);

  // Opening an existing file left already_exists behind. Clearing it once lets the single check
  // further down cover the rewind, the truncation and the write together.
  files_.set_last_error(file_error::none);
  // Must come before the truncation, which cuts the file at the current position.
  EXPECT_EQ(files_.rewind(file.get()), 0u);
  EXPECT_TRUE(files_.truncate_at_position(file.get()));
  const std::string text = "new\r\n";
  std::size_t written = 0;
  EXPECT_TRUE(files_.write(file.get(), reinterpret_cast<const std::uint8_t*>(text.data()),
                           text.size(), written));
  EXPECT_EQ(written, text.size());
  EXPECT_EQ(files_.last_error(), file_error::none);
  EXPECT_TRUE(files_.close(file.release()));
  EXPECT_EQ(read_all(path("f.html")), text);
}

TEST_F(Win32Files, WritesEveryByteValueUnchanged) {
  std::vector<std::uint8_t> bytes;
  // Three rounds give 768 bytes, among them zero, line ends and 0x1A, which a text mode would
  // change or stop at.
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  }
  std::uint32_t error = 0;
  SeamFile file(files_, create(path("bytes.html"), error));
  ASSERT_NE(file.get(), invalid_handle);
  std::size_t written = 0;
  ASSERT_TRUE(files_.write(file.get(), bytes.data(), bytes.size(), written));
  EXPECT_EQ(written, bytes.size());
  ASSERT_TRUE(files_.close(file.release()));
  EXPECT_EQ(read_all(path("bytes.html")), std::string(bytes.begin(), bytes.end()));
}

TEST_F(Win32Files, SecondOpenOfHeldFileIsASharingViolation) {
  std::uint32_t error = 0;
  SeamFile first(files_, create(path("held.html"), error));
  ASSERT_NE(first.get(), invalid_handle);
  // The first handle stays open to the end of the test, so this open and the ones in the loop all
  // meet a held file.
  const Handle second = create(path("held.html"), error);
  EXPECT_EQ(second, invalid_handle);
  EXPECT_EQ(error, file_error::sharing_violation);

  // The held file is shared with nobody: not even a reader that lets
  // everyone else in gets it.
  struct Case {
    const char* what;
    DWORD access;
  };
  for (const Case& c : {Case{"reading", GENERIC_READ}, Case{"writing", GENERIC_WRITE},
                        Case{"reading and writing", GENERIC_READ | GENERIC_WRITE}}) {
    SCOPED_TRACE(c.what);
    const HANDLE other = CreateFileA(path("held.html").c_str(), c.access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Taken at once, since closing a handle or reporting a check could replace it.
    const DWORD other_error = GetLastError();
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(other_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
}

TEST_F(Win32Files, HandleIsInheritable) {
  std::uint32_t error = 0;
  SeamFile file(files_, create(path("inherit.html"), error));
  ASSERT_NE(file.get(), invalid_handle);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(platform::win32::native_handle(file.get()), &flags));
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST_F(Win32Files, RefusedOpensReportTheWindowsError) {
  struct Case {
    std::string name;
    std::uint32_t error;
  };
  // A missing folder is not made along the way, and a folder itself cannot be opened as a file.
  // Each refusal has to leave the given error behind.
  const std::vector<Case> cases = {
      {path("missing\\12345.html"), file_error::path_not_found},
      {dir_.string(), file_error::access_denied},
      {"", file_error::path_not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t error = 0;
    SeamFile file(files_, create(c.name, error));
    EXPECT_EQ(file.get(), invalid_handle);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

TEST_F(Win32Files, DeviceNameIsNotADiskFile) {
  std::uint32_t error = 0;
  SeamFile device(files_, create("NUL", error));
  ASSERT_NE(device.get(), invalid_handle);
  EXPECT_EQ(files_.file_type(device.get()), file_type::character);
}

TEST_F(Win32Files, CallsOnAClosedHandleFailWithInvalidHandle) {
  std::uint32_t error = 0;
  const Handle handle = create(path("closed.html"), error);
  ASSERT_NE(handle, invalid_handle);
  // Only the handle's value is used from here on. Nothing may be opened in between, because
  // Windows can give the same value to the next object and the calls would then reach it.
  ASSERT_TRUE(files_.close(handle));

  files_.set_last_error(file_error::none);
  EXPECT_FALSE(files_.close(handle));
  EXPECT_EQ(files_.last_error(), file_error::invalid_handle);

  files_.set_last_error(file_error::none);
  const std::uint8_t byte = 'x';
  // Starts at 1, so that the zero below shows that a failed write resets the count.
  std::size_t written = 1;
  EXPECT_FALSE(files_.write(handle, &byte, 1, written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(files_.last_error(), file_error::invalid_handle);

  files_.set_last_error(file_error::none);
  EXPECT_FALSE(files_.truncate_at_position(handle));
  EXPECT_EQ(files_.last_error(), file_error::invalid_handle);
}

TEST_F(Win32Files, LastErrorIsWhatWasSet) {
  // Ending with none shows that an error can also be cleared, not just replaced.
  for (const std::uint32_t value : {1234u, file_error::disk_full, file_error::none}) {
    files_.set_last_error(value);
    EXPECT_EQ(files_.last_error(), value);
  }
}

TEST_F(Win32Files, ErrorModeReturnsThePreviousMode) {
  const std::uint32_t quiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  // The error mode belongs to the whole process, so the old one is kept and put back.
  const std::uint32_t before = files_.set_error_mode(quiet);
  EXPECT_EQ(files_.set_error_mode(before), quiet);
  // Setting the same mode once more returns it, which proves that the call before really restored
  // it.
  EXPECT_EQ(files_.set_error_mode(before), before);
}

}  // namespace
