#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "open_wrapper.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/system.h"
#include "platform/posix/unique_fd.h"
#include "support/bounded_wait.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace file_error = platform::file_error;

// Someone other than the user running the tests (CI runs them as root).
constexpr uid_t other_user = 65534;

// A private folder, and files and links in it, for the output file's opens.
class PosixFilesFolderTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::string path(const std::string& name) const { return dir_.file(name); }

  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void put(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // A symbolic link at `name` to `target`, owned by `owner`.
  void link(const std::string& target, const std::string& name, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
    if (owner == ::geteuid()) return;
    if (::lchown(path(name).c_str(), owner, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "giving a link to another user needs root";
    }
  }

  // Opens `name` as the output file does, writes `bytes` and closes.
  bool save(const std::string& name, const std::string& bytes) {
    files.set_last_error(0);
    const platform::Handle file = files.create_output_file(path(name).c_str());
    if (file == platform::invalid_handle) return false;
    std::size_t written = 0;
    const bool wrote = files.write(file, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size(), written);
    return files.close(file) && wrote && written == bytes.size();
  }

  bool is_link(const std::string& name) const {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path(name), error));
  }

  platform::posix::PosixFiles files;

 private:
  test_support::TempDir dir_;
};

TEST_F(PosixFilesFolderTest, LinkOfAnotherUserIsNotFollowed) {
  put(path("victim"), "precious");
  link("victim", "12345.html", other_user);
  EXPECT_FALSE(save("12345.html", "answer"));
  EXPECT_EQ(files.last_error(), file_error::access_denied);
  EXPECT_EQ(contents(path("victim")), "precious");
  EXPECT_TRUE(is_link("12345.html"));
}

TEST_F(PosixFilesFolderTest, DanglingLinkOfAnotherUserCreatesNothing) {
  link("planted", "12345.html", other_user);
  EXPECT_FALSE(save("12345.html", "answer"));
  EXPECT_EQ(files.last_error(), file_error::access_denied);
  EXPECT_FALSE(fs::exists(path("planted")));
  EXPECT_TRUE(is_link("12345.html"));
}

TEST_F(PosixFilesFolderTest, AbsoluteLinkOfAnotherUserIsNotFollowed) {
  put(path("victim"), "precious");
  link(path("victim"), "12345.html", other_user);
  EXPECT_FALSE(save("12345.html", "answer"));
  EXPECT_EQ(contents(path("victim")), "precious");
}

TEST_F(PosixFilesFolderTest, OwnLinkIsFollowed) {
  put(path("mine"), "old");
  link("mine", "12345.html", ::geteuid());
  EXPECT_TRUE(save("12345.html", "new"));
  EXPECT_EQ(files.last_error(), file_error::already_exists);
  EXPECT_EQ(contents(path("mine")), "new");
  EXPECT_TRUE(is_link("12345.html"));
}

// An own link in a folder of each kind. With a descriptor of the link itself
// (O_PATH) it is followed everywhere; without one, only where nobody but the
// user and root may swap it for another between the check and the read.
TEST_F(PosixFilesFolderTest, OwnLinkIsFollowedWhereNoOneElseCanSwapIt) {
  struct Case {
    const char* folder;
    mode_t mode;
    bool others_may_swap;
  };
  const Case cases[] = {
      {"private", 0700, false}, {"readable", 0755, false}, {"sticky", 01777, false},
      {"shared", 0777, true},   {"group", 0770, true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.folder);
    const std::string folder = item.folder;
    ASSERT_EQ(::mkdir(path(folder).c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path(folder).c_str(), item.mode), 0);
    put(path(folder + "/mine"), "old");
    link("mine", folder + "/12345.html", ::geteuid());
#if defined(HAVE_O_PATH)
    const bool followed = true;
#else
    const bool followed = !item.others_may_swap;
#endif
    EXPECT_EQ(save(folder + "/12345.html", "new"), followed);
    EXPECT_EQ(files.last_error(),
              followed ? file_error::already_exists : file_error::access_denied);
    EXPECT_EQ(contents(path(folder + "/mine")), followed ? "new" : "old");
    EXPECT_TRUE(is_link(folder + "/12345.html"));
  }
}

TEST_F(PosixFilesFolderTest, OwnDanglingLinkCreatesItsTarget) {
  ASSERT_EQ(::mkdir(path("saved").c_str(), 0700), 0);
  link("saved/forecast", "12345.html", ::geteuid());
  EXPECT_TRUE(save("12345.html", "new"));
  EXPECT_EQ(files.last_error(), file_error::none);
  EXPECT_EQ(contents(path("saved/forecast")), "new");
}

TEST_F(PosixFilesFolderTest, OwnLinkToALinkOfAnotherUserIsNotFollowed) {
  put(path("victim"), "precious");
  link("victim", "planted", other_user);
  link("planted", "12345.html", ::geteuid());
  EXPECT_FALSE(save("12345.html", "answer"));
  EXPECT_EQ(files.last_error(), file_error::access_denied);
  EXPECT_EQ(contents(path("victim")), "precious");
}

TEST_F(PosixFilesFolderTest, RelativeTargetStartsFromTheLinksFolder) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  link("here", "sub/12345.html", ::geteuid());
  EXPECT_TRUE(save("sub/12345.html", "new"));
  EXPECT_EQ(contents(path("sub/here")), "new");
  EXPECT_FALSE(fs::exists(path("here")));
}

TEST_F(PosixFilesFolderTest, LinkCycleFails) {
  link("b", "a", ::geteuid());
  link("a", "b", ::geteuid());
  EXPECT_FALSE(save("a", "x"));
  EXPECT_NE(files.last_error(), file_error::none);
}

// A file that is not a regular file (a FIFO, a device) takes the forecast
// only when it is the user's own (or root's): another user's is refused
// like another user's link, without waiting for a reader and without
// handing its reader a byte. The reader is the test itself; what counts is
// the owner of the file.
TEST_F(PosixFilesFolderTest, FileThatIsNoRegularFileMustBeTheUsersOwn) {
  enum class Kind : std::uint8_t { fifo, device };
  struct Case {
    const char* what;
    Kind kind;
    uid_t owner;
    bool reader;             // a reader holds the FIFO open
    bool through_link;       // the name is the user's own link to it
    std::uint32_t expected;  // the last error; a file that existed is taken
  };
  const uid_t user = ::geteuid();
  // The devices are made with the null device's numbers.
  struct stat null_info {};
  ASSERT_EQ(::stat("/dev/null", &null_info), 0);
  const dev_t null_device = null_info.st_rdev;
  const Case cases[] = {
      {"another user's FIFO with a reader", Kind::fifo, other_user, true, false,
       file_error::access_denied},
      {"another user's FIFO without a reader", Kind::fifo, other_user, false, false,
       file_error::access_denied},
      {"another user's FIFO through an own link", Kind::fifo, other_user, true, true,
       file_error::access_denied},
      {"another user's device", Kind::device, other_user, false, false, file_error::access_denied},
      {"own FIFO with a reader", Kind::fifo, user, true, false, file_error::already_exists},
      // No reader: the open fails at once instead of waiting for one.
      {"own FIFO without a reader", Kind::fifo, user, false, false, file_error::internal_error},
      {"own device", Kind::device, user, false, false, file_error::already_exists},
  };
  int count = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    const std::string target = path("special" + std::to_string(++count));
    if (item.kind == Kind::fifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
    } else if (::mknod(target.c_str(), S_IFCHR | 0666, null_device) != 0) {
      GTEST_SKIP() << "making a device node needs root";
    }
    if (item.owner != user && ::chown(target.c_str(), item.owner, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "giving a file to another user needs root";
    }
    const platform::posix::UniqueFd reader(
        item.reader ? ::open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1);
    ASSERT_EQ(reader.get() >= 0, item.reader);
    std::string name = target;
    if (item.through_link) {
      name = "link" + std::to_string(count);
      link(target, name, user);
      name = path(name);
    }
    files.set_last_error(0);
    const platform::Handle file = files.create_output_file(name.c_str());
    EXPECT_EQ(files.last_error(), item.expected);
    const bool taken = item.expected == file_error::already_exists;
    EXPECT_EQ(file != platform::invalid_handle, taken);
    if (file != platform::invalid_handle) {
      std::size_t written = 0;
      const std::string bytes = "answer";
      EXPECT_TRUE(files.write(file, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              bytes.size(), written));
      EXPECT_TRUE(files.close(file));
    }
    if (reader.get() >= 0) {
      std::array<char, 16> bytes{};
      const ssize_t got = ::read(reader.get(), bytes.data(), bytes.size());
      EXPECT_EQ(std::string(bytes.data(), got > 0 ? static_cast<std::size_t>(got) : 0),
                taken ? "answer" : "");
    }
  }
}

// Another user's regular file takes the forecast where the user may write
// it, as root may anywhere, but not in a sticky folder that others may
// write to (/tmp), where anyone may have made it under the name the program
// is about to write: there only the user's own file and the folder owner's
// are taken, as the kernel's protected_regular=2 has it.
TEST_F(PosixFilesFolderTest, RegularFileOfAnotherUserInASharedStickyFolderIsRefused) {
  struct Case {
    const char* folder;
    mode_t mode;
    uid_t folder_owner;
    uid_t file_owner;
    bool taken;
  };
  const uid_t user = ::geteuid();
  if (user == other_user) GTEST_SKIP() << "the tests run as the other user";
  const Case cases[] = {
      {"private", 0700, user, other_user, true},
      {"shared", 0777, user, other_user, true},
      {"sticky", 01777, user, other_user, false},
      {"group-sticky", 01770, user, other_user, false},
      {"sticky-own", 01777, user, user, true},
      {"sticky-folder-owners", 01777, other_user, other_user, true},
      {"sticky-private", 01700, user, other_user, true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.folder);
    const std::string folder = item.folder;
    ASSERT_EQ(::mkdir(path(folder).c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path(folder).c_str(), item.mode), 0);
    const std::string name = folder + "/12345.html";
    put(path(name), "theirs");
    if ((item.file_owner != user &&
         ::chown(path(name).c_str(), item.file_owner, static_cast<gid_t>(-1)) != 0) ||
        (item.folder_owner != user &&
         ::chown(path(folder).c_str(), item.folder_owner, static_cast<gid_t>(-1)) != 0)) {
      GTEST_SKIP() << "giving a file to another user needs root";
    }
    EXPECT_EQ(save(name, "answer"), item.taken);
    EXPECT_EQ(files.last_error(),
              item.taken ? file_error::already_exists : file_error::access_denied);
    EXPECT_EQ(contents(path(name)), item.taken ? "answer" : "theirs");
    struct stat info {};
    ASSERT_EQ(::stat(path(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, item.file_owner);
  }
}

// The name is looked at before the open and the opened file again after it:
// a name given to another user's FIFO between the two is refused by the
// second look, and the FIFO's reader gets nothing. The swap is made at the
// open itself, through the test's openat.
TEST_F(PosixFilesFolderTest, FileSwappedInBetweenTheLookAndTheOpenIsJudgedAgain) {
  const std::string fifo = path("theirs");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  if (::chown(fifo.c_str(), other_user, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  const platform::posix::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_GE(reader.get(), 0);
  put(path("12345.html"), "mine");
  bool swapped = false;
  open_wrapper::before_next_write_open(
      [&](const char*) { swapped = ::rename(fifo.c_str(), path("12345.html").c_str()) == 0; });
  EXPECT_FALSE(save("12345.html", "answer"));
  open_wrapper::before_next_write_open(nullptr);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(files.last_error(), file_error::access_denied);
  std::array<char, 16> bytes{};
  EXPECT_LE(::read(reader.get(), bytes.data(), bytes.size()), 0);
}

// A signal that interrupts the open makes it again: the file is saved, as
// every other call is made again after an interruption.
TEST_F(PosixFilesFolderTest, InterruptedOpenIsMadeAgain) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing file" : "a new file");
    if (existing) put(path("12345.html"), "old");
    open_wrapper::fail_next_write_open(EINTR);
    EXPECT_TRUE(save("12345.html", "answer"));
    open_wrapper::fail_next_write_open(0);
    EXPECT_EQ(contents(path("12345.html")), "answer");
  }
}

// Links are followed as the system follows them, 40 in a row at most: a
// chain of 40 own links reaches its file, one of 41 is refused and creates
// nothing.
TEST_F(PosixFilesFolderTest, ChainOfFortyLinksIsFollowedAndOfFortyOneIsNot) {
  for (const int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    const std::string chain = "chain" + std::to_string(links) + "-";
    const std::string target = "target" + std::to_string(links);
    for (int i = 1; i <= links; ++i) {
      const std::string next = i == links ? target : chain + std::to_string(i + 1);
      link(next, chain + std::to_string(i), ::geteuid());
    }
    const bool followed = links <= 40;
    EXPECT_EQ(save(chain + "1", "answer"), followed);
    EXPECT_EQ(fs::exists(path(target)), followed);
    if (followed) {
      EXPECT_EQ(contents(path(target)), "answer");
    } else {
      EXPECT_NE(files.last_error(), file_error::none);
    }
  }
}

// Names are held in the console's code page and shown to the file system
// in UTF-8: the upper half as its characters, the rest as it is.
TEST_F(PosixFilesFolderTest, NamesReachTheFileSystemInUtf8) {
  struct NameCase {
    std::string held;
    std::string on_disk;
  };
  const std::vector<NameCase> cases = {
      {"\x82.html", "\xc3\xa9.html"},
      // Both edges of each range: the last byte kept as it is, the first and
      // the last of the upper half.
      {"\x7f.html", "\x7f.html"},
      {"\x80.html", "\xc3\x87.html"},
      {"\xff.html", "\xc2\xa0.html"},
      {"\x9b\x9c.html", "\xc2\xa2\xc2\xa3.html"},
      {"\xe1\xe2", "\xc3\x9f\xce\x93"},
      {"12345.html", "12345.html"},
      {"tab\tand\x1b.html", "tab\tand\x1b.html"},
  };
  for (const NameCase& c : cases) {
    EXPECT_TRUE(save(c.held, "x")) << c.held;
    EXPECT_TRUE(fs::exists(path(c.on_disk))) << c.on_disk;
    // A name is measured against its limit as it reaches the disk.
    EXPECT_EQ(files.name_length(c.held), c.on_disk.size()) << c.held;
  }
  EXPECT_EQ(files.name_length(std::string("\x82\0\x82", 3)), 2u);
}

// A FIFO whose reader takes a few bytes and goes away: the write fails as a
// write, and the process lives on to report it.
TEST_F(PosixFilesFolderTest, PipeWithoutReaderFailsTheWrite) {
  const std::string fifo = path("12345.html");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // The reader's own bound: with no writer coming, it ends by SIGALRM.
    ::alarm(15);
    const int in = ::open(fifo.c_str(), O_RDONLY);
    char bytes[10];
    const bool read_some = in >= 0 && ::read(in, bytes, sizeof bytes) > 0;
    ::_exit(read_some ? 0 : 1);
  }
  // The open must find the reader there; it does not wait for one.
  platform::Handle file = platform::invalid_handle;
  for (int attempt = 0; attempt < 500 && file == platform::invalid_handle; ++attempt) {
    files.set_last_error(0);
    file = files.create_output_file(fifo.c_str());
    if (file == platform::invalid_handle) ::usleep(10000);
  }
  ASSERT_NE(file, platform::invalid_handle);
  // More than the pipe holds, so the write is still going when the reader goes.
  const std::string answer(1 << 20, 'a');
  std::size_t written = 0;
  files.set_last_error(0);
  {
    const bounded::Watchdog watchdog("the write into a FIFO whose reader goes away");
    EXPECT_FALSE(files.write(file, reinterpret_cast<const std::uint8_t*>(answer.data()),
                             answer.size(), written));
  }
  EXPECT_EQ(files.last_error(), file_error::broken_pipe);
  EXPECT_LT(written, answer.size());
  EXPECT_TRUE(files.close(file));
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(reader, status, "the FIFO's reader to end"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
