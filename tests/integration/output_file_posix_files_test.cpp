/*
 * Runs the POSIX file backend against real files in a temporary folder and checks that it answers
 * with Windows meanings: sharing, error numbers and handles. Each test goes through create, which
 * clears the last error first, because a successful create also reports through it. The tests then
 * read the file back by its path, apart from the backend, to see what reached the disk.
 */
#include "platform/posix/posix_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace file_error = platform::file_error;

class PosixFilesTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no file is made outside a temporary
  // folder.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::string file(const std::string& name) const { return dir_.file(name); }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Creates with a cleared last error, as the bracket around every call does.
  platform::Handle create(const std::string& path) {
    files.set_last_error(0);
    return files.create_output_file(path.c_str());
  }

  // Passes the string's own size, so zero bytes are written like others.
  bool write(platform::Handle file, const std::string& bytes, std::size_t& written) {
    return files.write(file, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                       written);
  }

  platform::posix::PosixFiles files;

 private:
  test_support::TempDir dir_;
};

TEST_F(PosixFilesTest, CreateTellsANewFileFromAnExistingOne) {
  const std::string path = file("a.html");
  const platform::Handle created = create(path);
  ASSERT_NE(created, platform::invalid_handle);
  // Success alone does not tell the two cases apart. The handle is valid in both, and the last
  // error says whether the file was there before.
  EXPECT_EQ(files.last_error(), file_error::none);
  EXPECT_TRUE(files.close(created));

  const platform::Handle reopened = create(path);
  ASSERT_NE(reopened, platform::invalid_handle);
  EXPECT_EQ(files.last_error(), file_error::already_exists);
  EXPECT_TRUE(files.close(reopened));
}

TEST_F(PosixFilesTest, AFileIsHeldWithoutSharing) {
  const std::string path = file("held.html");
  const platform::Handle first = create(path);
  ASSERT_NE(first, platform::invalid_handle);
  // This second create comes from the same process, so the hold must belong to the open file and
  // not to the process as a whole.
  EXPECT_EQ(create(path), platform::invalid_handle);
  EXPECT_EQ(files.last_error(), file_error::sharing_violation);
  EXPECT_TRUE(files.close(first));
  // Shows that close gives up the hold along with the handle.
  const platform::Handle second = create(path);
  EXPECT_NE(second, platform::invalid_handle);
  EXPECT_TRUE(files.close(second));
}

TEST_F(PosixFilesTest, WritesRewindsAndEndsAFile) {
  const std::string path = file("data.bin");
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // create opens it.
  std::ofstream(path, std::ios::binary) << "0123456789abcdef";
  const platform::Handle handle = create(path);
  ASSERT_NE(handle, platform::invalid_handle);
  EXPECT_EQ(files.file_type(handle), platform::file_type::disk);

  // Opening does not empty the file; the channel does that with the rewind
  // and the end of file.
  EXPECT_EQ(contents(path), "0123456789abcdef");
  EXPECT_EQ(files.rewind(handle), 0u);
  std::size_t written = 0;
  // The length 4 is given because the literal would otherwise end at its zero byte.
  ASSERT_TRUE(write(handle, std::string("xy\0z", 4), written));
  EXPECT_EQ(written, 4u);
  // Four of the 16 bytes are replaced and the other 12 stay, so a write does not shorten the file.
  EXPECT_EQ(contents(path), std::string("xy\0z456789abcdef", 16));
  files.set_last_error(0);
  // The position is 4 after the write, so the cut drops the 12 old bytes behind it.
  EXPECT_TRUE(files.truncate_at_position(handle));
  EXPECT_EQ(files.last_error(), file_error::none);
  EXPECT_EQ(contents(path), std::string("xy\0z", 4));
  EXPECT_TRUE(files.close(handle));
}

TEST_F(PosixFilesTest, CreateFailuresBecomeWindowsErrors) {
  fs::create_directory(file("folder"));
  struct Case {
    std::string path;
    std::uint32_t error;
  };
  // A regular file in the place of a folder gives the same error as a missing folder, and so does
  // an empty name.
  const Case cases[] = {
      {file("missing/a.html"), file_error::path_not_found},
      {file("data.bin/a.html"), file_error::path_not_found},
      {file("folder"), file_error::access_denied},
      {"", file_error::path_not_found},
  };
  // The cases hold just path strings, so this file can be made after them. It must exist before
  // the loop, or the second case would merely repeat the missing folder.
  std::ofstream(file("data.bin")) << "x";
  for (const Case& test : cases) {
    EXPECT_EQ(create(test.path), platform::invalid_handle) << test.path;
    EXPECT_EQ(files.last_error(), test.error) << test.path;
  }
  // A failed create must not make the parent folder on the way.
  EXPECT_FALSE(fs::exists(file("missing")));
}

TEST_F(PosixFilesTest, CallsOnAClosedHandleAreInvalidHandles) {
  const platform::Handle handle = create(file("closed.html"));
  ASSERT_NE(handle, platform::invalid_handle);
  ASSERT_TRUE(files.close(handle));
  // Starts at 7 so that the 0 below proves that the failed write set it.
  std::size_t written = 7;
  EXPECT_FALSE(write(handle, "x", written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(files.last_error(), file_error::invalid_handle);
  // Cleared so that the error checked next comes from the close and not from the write before it.
  files.set_last_error(0);
  EXPECT_FALSE(files.close(handle));
  EXPECT_EQ(files.last_error(), file_error::invalid_handle);
}

TEST_F(PosixFilesTest, KeepsTheErrorModeItIsGiven) {
  const std::uint32_t before = files.set_error_mode(0x8001);
  // Each set returns the mode before it, so this call reads back 0x8001 and restores the first
  // mode at once.
  EXPECT_EQ(files.set_error_mode(before), 0x8001u);
}

}  // namespace
