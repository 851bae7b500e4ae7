/*
 * Drives the output channel functions over the real POSIX file backend and compares error codes,
 * recorded file calls and the bytes on disk. Calls pass from the channel functions through a
 * recording wrapper to the backend, and the fake services hold the channel table and the error
 * state that they share. Conditions that would spoil the test process, such as another lock owner,
 * a lesser user or a file size limit, are set up in forked children. Those report through a pipe
 * or their exit status, and the parent waits for them with a time limit.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "channels/output_file.h"
#include "fakes/call_recorder.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_sockets.h"
#include "platform/posix/posix_files.h"
#include "support/bounded_wait.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// A file that cannot be opened reads as empty, so tests that care whether it exists ask that
// separately.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The members are built in the order of their declaration: `files` wraps real_files, and `fake`
// takes both sockets and files, so each must come after what it uses.
class OutputFilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

  void open(const std::string& name, std::int16_t number = 1) {
    channels::open_output_file(services(), number, name, 128);
  }
  void write(std::string_view text, std::int16_t number = 1) {
    channels::write_text(services(), number, text);
  }
  void line_end(std::int16_t number = 1) { channels::write_line_end(services(), number); }
  void close(std::int16_t number = 1) {
    channels::close_channel(services(), number, channels::RequiredKind::any_kind);
  }
  channels::ChannelServices& services() { return fake.services; }

  TempDir dir;
  fakes::FakeSockets sockets;
  platform::posix::PosixFiles real_files;
  fakes::RecordingFiles files{real_files};
  fakes::FakeChannelServices fake{sockets, files};
};

TEST_F(OutputFilePosixTest, ReplacesALongerFileExactly) {
  const std::string path = dir.file("12345.html");
  // The old file is far longer than the new text, so old bytes left at the end would show in the
  // comparison.
  put(path, std::string(10000, 'o'));
  open(path);
  // The length is given because of the zero byte inside: 15 for the status line, 4 for the line
  // ends, 1 for the zero, 4 for "body" and 1 for 0xFF. With the line end the file has 27 bytes.
  const std::string answer("HTTP/1.0 200 OK\r\n\r\n\0body\xFF", 25);
  write(answer);
  line_end();
  close();
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(contents(path), answer + "\r\n");
}

TEST_F(OutputFilePosixTest, CreatesAMissingFile) {
  const std::string path = dir.file("new.html");
  open(path);
  EXPECT_EQ(fake.errors.code(), 0);
  close();
  EXPECT_EQ(fake.errors.code(), 0);
  ASSERT_TRUE(fs::is_regular_file(path));
  // A close with nothing written leaves the file there, at size 0.
  EXPECT_EQ(fs::file_size(path), 0u);
}

// The file is cut only where it holds something to cut: a cut that changes
// nothing still counts on some file systems (ext4 then writes the whole new
// file out at the close), and it stamps the file as changed.
TEST_F(OutputFilePosixTest, IsCutAtTheOpenOnlyWhenItHoldsSomething) {
  struct Case {
    const char* old_contents;
    bool cut;
  };
  for (const Case& c : {Case{"", false}, Case{"older contents", true}}) {
    SCOPED_TRACE(c.old_contents);
    const std::string path = dir.file("stamped.html");
    put(path, c.old_contents);
    // Both times are set after the contents are put, since that write stamps the file itself.
    const timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
    open(path);
    EXPECT_EQ(fake.errors.code(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Looked at while the channel is still open, so the size and time show what the open did and
    // not the close.
    EXPECT_EQ(info.st_size, 0);
    // A cut moves the modification time away from the old stamp; without one the stamp is still
    // there.
    EXPECT_EQ(info.st_mtim.tv_sec != 946684800, c.cut);
    close();
    EXPECT_EQ(fake.errors.code(), 0);
    EXPECT_EQ(contents(path), "");
  }
}

TEST_F(OutputFilePosixTest, WritesALargeTextInOnePiece) {
  const std::string path = dir.file("large.html");
  std::string text(48 << 20, '\0');
  // The text is 48 MiB of zeros, and each block of 4096 bytes starts with the low byte of its
  // block number. Block 1 starts with 1 and block 257 again with 1, so a lost block shifts the
  // marks and shows.
  for (std::size_t i = 0; i < text.size(); i += 4096) text[i] = static_cast<char>(i >> 12);
  open(path);
  // Drops the calls of the open, so that the list covers just the write below.
  files.clear_calls();
  write(text);
  EXPECT_EQ(files.count("write"), 1);
  close();
  EXPECT_EQ(fake.errors.code(), 0);
  // Compared as a truth value, because EXPECT_EQ would print both texts on a mismatch.
  EXPECT_TRUE(contents(path) == text);
}

TEST_F(OutputFilePosixTest, AMissingFolderIsPathNotFoundAndCreatesNothing) {
  const std::string path = dir.file("missing/12345.html");
  open(path);
  EXPECT_EQ(fake.errors.code(), 76);
  // A failed open must leave the number free, with no half-made channel in the table.
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  write("text");
  // Number 1 has no channel, so the write fails for its own reason and 52 takes the place of 76.
  EXPECT_EQ(fake.errors.code(), 52);
}

TEST_F(OutputFilePosixTest, WildcardsAreRefusedBeforeAnyCall) {
  for (const std::string name : {"12*45.html", "1234?.html", "*", "?"}) {
    SCOPED_TRACE(name);
    open(dir.file(name));
    EXPECT_EQ(fake.errors.code(), 64);
    // An empty list proves that the name is judged before the file layer is reached. The list is
    // not cleared between rounds, so a call in any round would stay visible.
    EXPECT_EQ(files.calls(), std::vector<std::string>{});
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// How another program holds a file: a lock of the whole file (flock), or a
// record lock (fcntl, lockf), of any part and of either type.
enum class HeldBy { file_lock, record_write_lock, record_read_lock_on_some_bytes };

struct LockCase {
  const char* what;
  HeldBy kind;
};

// Another process that holds `path` under a lock until this object goes.
class LockHolder {
 public:
  // Two pipes link the processes. The child sends one byte through `locked` to say whether it got
  // the lock, then blocks on `release` until the parent's end closes. The constructor returns
  // after the answer, so held() is settled before the test goes on.
  LockHolder(const std::string& path, HeldBy kind) {
    int locked[2];
    int release[2];
    if (::pipe(locked) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(locked[0]);
      ::close(release[1]);
      // The child has just closed its own copy of the write end of `release`. With that copy open,
      // its read below would not see the end of the pipe and the child would stay.
      const char answer = take(path, kind) ? 'y' : 'n';
      static_cast<void>(::write(locked[1], &answer, 1));
      char ignored = 0;
      // Holds the lock until the parent closes its end.
      static_cast<void>(::read(release[0], &ignored, 1));
      ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    // Kept open for the life of this object, since closing it is the signal to let go.
    release_ = release[1];
    char answer = 0;
    // The steps run from left to right and stop at the first failure. A child that dies without an
    // answer makes the read return 0, which counts as not held.
    held_ = child_ > 0 &&
            bounded::wait_readable(locked[0], "the lock holder to say whether it holds the lock") &&
            ::read(locked[0], &answer, 1) == 1 && answer == 'y';
    ::close(locked[0]);
  }
  ~LockHolder() {
    // Closing its end of the pipe lets the holder go.
    if (release_ >= 0) ::close(release_);
    // The wait must follow the close, because the child ends only after its read has returned.
    int status = 0;
    if (child_ > 0) {
      EXPECT_TRUE(bounded::wait_child(child_, status, "the lock holder to end"));
    }
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }

 private:
  static bool take(const std::string& path, HeldBy kind) {
    // Left open on success, since closing it would drop the lock. The end of the child process
    // closes it. Read and write access is asked for because a record write lock needs a descriptor
    // open for writing.
    const int file = ::open(path.c_str(), O_RDWR);
    if (file < 0) return false;
    // LOCK_NB, like F_SETLK below, returns at once when the lock is taken, so the child can answer
    // 'n' instead of hanging.
    if (kind == HeldBy::file_lock) return ::flock(file, LOCK_EX | LOCK_NB) == 0;
    // The zeroed start and length stand for the whole file, which is what the write lock uses.
    struct flock range {};
    range.l_whence = SEEK_SET;
    if (kind == HeldBy::record_write_lock) {
      range.l_type = F_WRLCK;
    } else {
      range.l_type = F_RDLCK;
      // Covers bytes 5 to 7 of the file alone, to show that a lock on a small part is enough to
      // refuse the open.
      range.l_start = 5;
      range.l_len = 3;
    }
    return ::fcntl(file, F_SETLK, &range) == 0;
  }

  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

TEST_F(OutputFilePosixTest, AFileLockedByAnotherProgramIsAccessDeniedAndUnchanged) {
  const LockCase cases[] = {
      {"flock", HeldBy::file_lock},
      {"record write lock", HeldBy::record_write_lock},
      {"record read lock on some bytes", HeldBy::record_read_lock_on_some_bytes},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("held.html");
    put(path, "held contents");
    {
      // The inner block ends the holder's life, and with it the lock, before the file is opened
      // again below.
      const LockHolder holder(path, c.kind);
      ASSERT_TRUE(holder.held());
      // Each case gets an error state of its own, because the one in the fixture would carry a
      // code over from the case before. The channel table stays shared.
      errors::ErrorState errors(fake.process);
      channels::ChannelServices held_services{fake.sockets, fake.files, errors, fake.table};
      channels::open_output_file(held_services, 1, path, 128);
      EXPECT_EQ(errors.code(), 70);
      EXPECT_EQ(fake.table.find_channel(1), nullptr);
      // The open left no channel, so these three calls have nothing to act on, and the held file
      // must keep its bytes.
      channels::write_text(held_services, 1, "text");
      channels::write_line_end(held_services, 1);
      channels::close_channel(held_services, 1, channels::RequiredKind::any_kind);
      EXPECT_EQ(errors.code(), 52);
      EXPECT_EQ(contents(path), "held contents");
    }

    // Once it is let go, the file opens, and while it is open another
    // program can take neither kind of lock.
    errors::ErrorState later(fake.process);
    channels::ChannelServices later_services{fake.sockets, fake.files, later, fake.table};
    channels::open_output_file(later_services, 1, path, 128);
    EXPECT_EQ(later.code(), 0);
    for (const HeldBy other : {HeldBy::file_lock, HeldBy::record_write_lock}) {
      // The temporary holder is gone at the end of this statement, so the next round starts
      // without its child.
      EXPECT_FALSE(LockHolder(path, other).held());
    }
    channels::close_channel(later_services, 1, channels::RequiredKind::any_kind);
    // The successful open emptied the file and nothing was written, which also shows that the
    // refused one had not emptied it.
    EXPECT_EQ(contents(path), "");
  }
}

TEST_F(OutputFilePosixTest, AFileOpenOnAnotherChannelIsNotShared) {
  const std::string path = dir.file("shared.html");
  open(path, 1);
  write("first", 1);
  // The refusal must come before the file is cut, or the text already written through channel 1
  // would be lost.
  open(path, 2);
  EXPECT_EQ(fake.errors.code(), 70);
  // Channel 1 is not affected by the failed open on 2 and closes with its text in place.
  close(1);
  EXPECT_EQ(contents(path), "first");
}

TEST_F(OutputFilePosixTest, AFolderCannotBeOpened) {
  fs::create_directory(dir.path() / "folder");
  // A folder gives the same code, 70, as a file that is locked or read-only.
  open(dir.file("folder"));
  EXPECT_EQ(fake.errors.code(), 70);
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
}

TEST_F(OutputFilePosixTest, AReadOnlyFileIsAccessDenied) {
  // The superuser may write to any file, so the open runs in a child as an
  // ordinary user: the user "nobody" when the tests run as root. The file
  // and its folder belong to that user, so only the file's own mode stops
  // the write.
  const std::string path = dir.file("readonly.html");
  put(path, "protected");
  uid_t user = ::getuid();
  gid_t group = ::getgid();
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    // Falls back to 65534 for user and group when the system has no entry for that name.
    user = nobody != nullptr ? nobody->pw_uid : 65534;
    group = nobody != nullptr ? nobody->pw_gid : 65534;
    ASSERT_EQ(::chown(dir.path().c_str(), user, group), 0);
    ASSERT_EQ(::chown(path.c_str(), user, group), 0);
  }
  // Leaves the owner a read permission alone, so reading works and writing is refused.
  fs::permissions(path, fs::perms::owner_read);
  // Giving up root cannot be undone, so a child does it and the parent keeps its rights. The child
  // leaves through _exit on each path, which skips destructors, so its copy of the fixture does
  // not delete the temporary folder.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports the open's code in its exit status.
    if (::geteuid() == 0) {
      // The order matters: groups go first and the user last, because a process that has given up
      // the root user may no longer change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(1);
    }
    // A child that is still root could write despite the mode, so the result would mean nothing.
    if (::geteuid() == 0) ::_exit(2);
    // The file must be in reach, so that only its mode can refuse the write.
    if (::access(path.c_str(), R_OK) != 0) ::_exit(4);
    platform::posix::PosixFiles files;
    fakes::FakeSockets sockets;
    fakes::FakeChannelServices child_fake{sockets, files};
    channels::open_output_file(child_fake.services, 1, path, 128);
    const bool left_no_channel = child_fake.table.find_channel(1) == nullptr;
    ::_exit(left_no_channel ? child_fake.errors.code() : 3);
  }
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(child, status, "the child that opens the read-only file"));
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  // 70 is the code of the open itself. The statuses 1, 2 and 4 stand for a failed setup, and 3 for
  // a channel left in the table.
  EXPECT_EQ(WEXITSTATUS(status), 70);
  EXPECT_EQ(contents(path), "protected");
}

TEST_F(OutputFilePosixTest, ACharacterDeviceIsNeitherEmptiedNorEnded) {
  open("/dev/null");
  ASSERT_EQ(fake.errors.code(), 0);
  const channels::ChannelRecord* record = fake.table.find_channel(1);
  ASSERT_NE(record, nullptr);
  // The device type recorded at the open is what sets this channel apart from one on a disk file.
  EXPECT_EQ(record->device_type, channels::device::other);
  write("discarded");
  line_end();
  close();
  EXPECT_EQ(fake.errors.code(), 0);
  // Moving the position and cutting belong to disk files, so neither call may reach the device, at
  // the open or at the close.
  EXPECT_EQ(files.count("rewind"), 0);
  EXPECT_EQ(files.count("truncate_at_position"), 0);
  EXPECT_EQ(files.count("close"), 1);
}

TEST_F(OutputFilePosixTest, APipeWithoutAReaderFailsAtOnce) {
  const std::string path = dir.file("pipe");
  // A FIFO opened for writing normally blocks until a reader comes, so an open that waits would
  // hang the whole test run.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  {
    // The inner block limits the watchdog to the open, the one call here that could hang.
    const bounded::Watchdog watchdog("the open of a FIFO that has no reader");
    open(path);
  }
  EXPECT_EQ(fake.errors.code(), 75);
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
}

TEST_F(OutputFilePosixTest, ANameLongerThan255BytesIsRefusedNotCut) {
  const std::string base = dir.file("");
  // Keeps the subtraction below from wrapping around, as both sizes are unsigned.
  ASSERT_LT(base.size(), 200u);
  // The whole path, folder included, comes to exactly 255 bytes, and the added "t" makes it 256.
  const std::string longest = base + std::string(255 - base.size(), 'n');
  open(longest + "t");
  EXPECT_EQ(fake.errors.code(), 64);
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
  // Had the name been cut to 255 bytes, a file would now be here.
  EXPECT_TRUE(fs::is_empty(dir.file("")));

  open(longest);
  EXPECT_EQ(fake.errors.code(), 64);  // the earlier code stays
  close();
  // The error code cannot show that the second open worked, since it still holds 64, so the file
  // itself is the proof.
  EXPECT_TRUE(fs::exists(longest));
}

TEST_F(OutputFilePosixTest, ANameEndsForTheSystemAtAZeroByte) {
  const std::string path = dir.file("zero.html");
  // The zero byte is added as a string of length 1, because a zero inside a plain literal would
  // end the name there.
  const std::string name = path + std::string(1, '\0') + "rest";
  open(name);
  EXPECT_EQ(fake.errors.code(), 0);
  ASSERT_NE(fake.table.find_channel(1), nullptr);
  // The channel keeps the full name with the zero byte and "rest", while the file on disk is named
  // by the part before it.
  EXPECT_EQ(fake.table.find_channel(1)->name, name);
  close();
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(OutputFilePosixTest, AFullDiskIsReportedAndTheFileEndsAfterWhatWasWritten) {
  const std::string path = dir.file("full.html");
  constexpr rlim_t size_limit = 1000;
  // The limit applies to a whole process and an ordinary user cannot raise the hard limit again,
  // so a child takes it on.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child writes under a file size limit and reports its codes in its
    // exit status: the write's code, then the line end's.
    const rlimit limit{size_limit, size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
    platform::posix::PosixFiles files;
    fakes::FakeSockets sockets;
    fakes::FakeChannelServices child_fake{sockets, files};
    channels::open_output_file(child_fake.services, 1, path, 128);
    if (child_fake.errors.code() != 0) ::_exit(2);
    // Of these 5000 bytes 1000 fit under the limit, so the write gets part of the way before it
    // fails.
    channels::write_text(child_fake.services, 1, std::string(5000, 'x'));
    const int write_code = child_fake.errors.code();
    // A new error state over the same table lets the line end report its own code on the channel
    // that is still open, instead of leaving the write's code in view.
    errors::ErrorState later(child_fake.process);
    channels::ChannelServices later_services{child_fake.sockets, child_fake.files, later,
                                             child_fake.table};
    channels::write_line_end(later_services, 1);
    channels::close_channel(later_services, 1, channels::RequiredKind::any_kind);
    ::_exit(write_code == 61 && later.code() == 61 ? 0 : 3);
  }
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(child, status, "the child that writes under a size limit"));
  // Writing at the limit also raises SIGXFSZ, which by default ends the process. The child has to
  // come through that and exit with a status.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The part that fitted stays in the file, and neither the line end nor the close changes its
  // length.
  EXPECT_EQ(fs::file_size(path), size_limit);
}

}  // namespace
