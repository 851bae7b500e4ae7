#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/posix/system.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/write_all.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

namespace {

// The Windows error number of this thread's last failing file call.
thread_local std::uint32_t saved_error = file_error::none;

// There are no error boxes to keep away here; the mode is only kept, so
// that a caller gets back what it set.
std::atomic<std::uint32_t> error_mode{0};

// How many symbolic links one open follows, as the system's own limit.
constexpr int max_links = 40;

// Files are opened without blocking, so that a pipe without a reader fails at
// once instead of hanging the open; writes block as usual afterwards.
constexpr int open_flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// An existing file may vanish, or a new one appear, between the attempts to
// open and to create it; after this many rounds the open takes what it gets.
constexpr int open_rounds = 3;

bool fail_with(std::uint32_t error) {
  saved_error = error;
  return false;
}

// This thread's last failing system call by name and errno, which the
// Windows error kept above no longer tells.
thread_local SystemError saved_failure;

// A failed call reports the Windows error that its errno stands for (the
// table in system.cpp).
bool fail(const SystemError& error) {
  saved_failure = error;
  return fail_with(error.windows_error());
}

int open_path(int directory, std::string_view path, bool& existed, int links_left);

#if defined(HAVE_O_PATH)
// Folders on the way are opened only to look names up in them.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Reads the target of the symbolic link `name` in `directory`, but only of a
// link that the user running the program owns. The link is opened itself, and
// its owner and its target are read from that one open link, so it cannot be
// swapped between the check and the use. Returns the target's length, or -1
// with errno set: ELOOP when the name is no link, EACCES when it is not the
// user's.
ssize_t read_own_link(int directory, const char* name, std::array<char, PATH_MAX>& target) {
  const UniqueFd link(retry_interrupted(
      [&] { return ::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  if (link.get() < 0) return -1;
  struct stat info {};
  if (::fstat(link.get(), &info) != 0) return -1;
  if (!S_ISLNK(info.st_mode)) {
    // Too many links on the way to the name, not the name itself.
    errno = ELOOP;
    return -1;
  }
  if (info.st_uid != ::geteuid()) {
    errno = EACCES;
    return -1;
  }
  return ::readlinkat(link.get(), "", target.data(), target.size() - 1);
}
#else
// Without O_PATH a folder is opened for reading, which needs read permission.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Whether someone other than the user and root may rename or remove the
// user's entries in `directory`: its owner, or anyone who may write to it
// unless it is sticky.
bool others_may_replace_entries(int directory) {
  struct stat folder {};
  if (::fstatat(directory, ".", &folder, 0) != 0) return true;
  if (folder.st_uid != ::geteuid() && folder.st_uid != 0) return true;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

// The same rule without a descriptor of the link itself: its owner and its
// target can only be read by name, one after the other, and in between
// another user could put a link of theirs under that name (even put the
// user's link back afterwards, so that looking again would not show it).
// The check therefore includes the folder, which is held open: the link is
// followed only in a folder where no one but the user and root may replace
// the user's entries. There the name still holds the checked link when its
// target is read. An own link in a folder that others may change is not
// followed (EACCES), as a link of another user is not.
ssize_t read_own_link(int directory, const char* name, std::array<char, PATH_MAX>& target) {
  struct stat info {};
  if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISLNK(info.st_mode)) {
    // Too many links on the way to the name, not the name itself.
    errno = ELOOP;
    return -1;
  }
  if (info.st_uid != ::geteuid() || others_may_replace_entries(directory)) {
    errno = EACCES;
    return -1;
  }
  return ::readlinkat(directory, name, target.data(), target.size() - 1);
}
#endif

// Follows the symbolic link `name` in `directory`, but only one that the
// user running the program owns: a link that someone else planted in a
// folder they can write to must not make the program write, or create, a
// file of the link maker's choice.
int open_through_link(int directory, const char* name, bool& existed, int links_left) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = read_own_link(directory, name, target);
  if (length < 0) return -1;
  if (links_left == 0) {
    errno = ELOOP;
    return -1;
  }
  if (length == 0) return -1;
  // A relative target starts from the link's own folder.
  return open_path(directory, std::string_view(target.data(), static_cast<std::size_t>(length)),
                   existed, links_left - 1);
}

// Whether a file of this kind and owner, in the folder described by
// `folder`, may take the forecast. Anything but a regular file (a FIFO, a
// socket, a device) only when it is the user's own or root's: another
// user's FIFO in a folder that others may write to would hand that user the
// forecast, or hold the run for ever in a write that no one reads; root's
// are the system's own devices, such as /dev/null. A regular file also
// when it is another user's, but not in a sticky folder that others may
// write to (/tmp), unless the folder's owner owns it: there anyone may make
// a file under a name that someone else is about to write, and root, who
// may write anywhere, would fill it for them. This is the rule that the
// kernel's protected_regular=2 and protected_fifos=2 apply to opens that
// create, one rule for every kind of file.
bool may_take_forecast(const struct stat& info, const struct stat& folder) {
  const bool own = info.st_uid == ::geteuid();
  if (!S_ISREG(info.st_mode)) return own || info.st_uid == 0;
  const bool shared_sticky =
      (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !shared_sticky || own || info.st_uid == folder.st_uid;
}

// Looks at `name` in `directory` before it is opened, so that another
// user's FIFO or device is not opened at all: its reader would see a writer
// come and go, and a device may act on an open. False with errno EACCES for
// such a file; a name that cannot be looked at is left to the open.
bool may_open(int directory, const char* name, const struct stat& folder) {
  struct stat info {};
  if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
  // A link is judged by the link rule, when the open meets it.
  if (S_ISLNK(info.st_mode) || may_take_forecast(info, folder)) return true;
  errno = EACCES;
  return false;
}

// The same for the file that an open got, which is what counts: the name
// may have been given to another file between the look and the open.
bool may_keep(int file, const struct stat& folder) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return false;
  if (may_take_forecast(info, folder)) return true;
  errno = EACCES;
  return false;
}

// Opens `name` in `directory` for writing, creating it when absent. Sets
// `existed` when the file was there before. Returns -1 with errno set on
// failure.
int open_or_create(int directory, const char* name, bool& existed, int links_left) {
  // The folder is held (or is the current one): what it is cannot change
  // under the open.
  struct stat folder {};
  if (::fstatat(directory, ".", &folder, 0) != 0) return -1;
  for (int round = 0; round < open_rounds; ++round) {
    if (!may_open(directory, name, folder)) return -1;
    int file =
        retry_interrupted([&] { return ::openat(directory, name, open_flags | O_NOFOLLOW); });
    if (file >= 0) {
      if (!may_keep(file, folder)) {
        const int refused = errno;
        ::close(file);
        errno = refused;
        return -1;
      }
      existed = true;
      return file;
    }
    if (errno == ELOOP) return open_through_link(directory, name, existed, links_left);
    if (errno != ENOENT) return -1;
    // Creating exclusively keeps apart a file made by this open from one
    // that appeared meanwhile; only the first is new. It never follows a
    // link, so a dangling one is met by the open above in the next round.
    file = retry_interrupted(
        [&] { return ::openat(directory, name, open_flags | O_CREAT | O_EXCL, 0666); });
    if (file >= 0) return file;
    if (errno != EEXIST) return -1;
  }
  // The name keeps changing under the open.
  errno = EBUSY;
  return -1;
}

// Opens `path`, relative to `directory`. The folders on the way are taken as
// the system resolves them; the last name is opened by the rule above, so a
// link there is followed only when it is the user's own.
int open_path(int directory, std::string_view path, bool& existed, int links_left) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return open_or_create(directory, std::string(path).c_str(), existed, links_left);
  }
  const std::string folder(path.substr(0, slash == 0 ? 1 : slash));
  const UniqueFd folder_fd(
      retry_interrupted([&] { return ::openat(directory, folder.c_str(), folder_flags); }));
  if (folder_fd.get() < 0) return -1;
  return open_or_create(folder_fd.get(), std::string(path.substr(slash + 1)).c_str(), existed,
                        links_left);
}

enum class Lock : std::uint8_t { taken, held_elsewhere, unsupported };

Lock lock_records(int file, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far the file grows
  if (retry_interrupted([&] { return ::fcntl(file, F_SETLK, &whole); }) == 0) return Lock::taken;
  return errno == EACCES || errno == EAGAIN ? Lock::held_elsewhere : Lock::unsupported;
}

Lock lock_file(int file) {
  if (retry_interrupted([&] { return ::flock(file, LOCK_EX | LOCK_NB); }) == 0) return Lock::taken;
  return errno == EWOULDBLOCK ? Lock::held_elsewhere : Lock::unsupported;
}

// Takes both kinds of advisory lock over the whole file: a record lock
// (fcntl, lockf) and a lock of the file (flock). Programs use one kind or
// the other, and a holder of either is refused. False when another holds
// the file. A file system without one kind lets the open go on unguarded
// by it.
bool hold_whole_file(int file) {
  const Lock records = lock_records(file, F_WRLCK);
  if (records == Lock::held_elsewhere) return false;
  if (lock_file(file) != Lock::held_elsewhere) return true;
  if (records != Lock::taken) return false;
  // Some systems keep both kinds as one (the BSDs and macOS, and NFS on
  // Linux), so the refusal may come from the record lock just taken, whose
  // owner is the process and not this open file. Given back, the file lock
  // alone then holds the file against both kinds.
  lock_records(file, F_UNLCK);
  return lock_file(file) != Lock::held_elsewhere;
}

}  // namespace

std::uint32_t PosixFiles::set_error_mode(std::uint32_t mode) {
  return error_mode.exchange(mode);
}

void PosixFiles::set_last_error(std::uint32_t error) {
  saved_error = error;
}

std::uint32_t PosixFiles::last_error() {
  return saved_error;
}

SystemError PosixFiles::last_failure() {
  return saved_failure;
}

Handle PosixFiles::create_output_file(const char* name) {
  bool existed = false;
  int file = -1;
  try {
    // Names are held in the console's code page; the file system's are UTF-8.
    file = open_path(AT_FDCWD, vt::utf8_from_code_page(name), existed, max_links);
  } catch (const std::bad_alloc&) {
    fail_with(file_error::not_enough_memory);
    return invalid_handle;
  }
  if (file < 0) {
    fail(SystemError::last("open"));
    return invalid_handle;
  }
  // Of the flags that can change, the open set only O_NONBLOCK: clearing all
  // of them clears it, without asking for them first.
  ::fcntl(file, F_SETFL, 0);

  // Sharing nothing: a regular file is held under exclusive advisory locks,
  // which another holder refuses. Devices are not locked at all.
  struct stat info {};
  if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && !hold_whole_file(file)) {
    ::close(file);
    fail_with(file_error::sharing_violation);
    return invalid_handle;
  }
  // Like an open-always create, report a file that was already there.
  if (existed) saved_error = file_error::already_exists;
  return file;
}

std::size_t PosixFiles::name_length(std::string_view name) {
  // The name reaches the file system in UTF-8 (see create_output_file): the
  // upper half of the code page as its characters, the rest as it is.
  std::size_t length = 0;
  std::array<char, vt::max_utf8_length> glyph{};
  for (const char c : name.substr(0, name.find('\0'))) {
    const auto byte = static_cast<std::uint8_t>(c);
    length += byte < 0x80 ? 1 : vt::encode_glyph(byte, glyph.data());
  }
  return length;
}

std::uint32_t PosixFiles::file_type(Handle file) {
  struct stat info {};
  if (::fstat(descriptor(file), &info) != 0) {
    fail(SystemError::last("fstat"));
    return file_type::unknown;
  }
  return S_ISREG(info.st_mode) ? file_type::disk : file_type::character;
}

std::uint32_t PosixFiles::rewind(Handle file) {
  if (::lseek(descriptor(file), 0, SEEK_SET) < 0) {
    fail(SystemError::last("lseek"));
    return 0xFFFFFFFF;
  }
  return 0;
}

bool PosixFiles::truncate_at_position(Handle file) {
  const off_t position = ::lseek(descriptor(file), 0, SEEK_CUR);
  if (position < 0) return fail(SystemError::last("lseek"));
  // A file that already ends here is left alone. A cut to zero is costly
  // later: ext4 takes it for a file being replaced and, at the close, makes
  // the kernel place and start writing out everything written since (about
  // 0.1 s for 500 MB), which a new, empty file never needs.
  struct stat info {};
  if (::fstat(descriptor(file), &info) == 0 && info.st_size == position) return true;
  if (retry_interrupted([&] { return ::ftruncate(descriptor(file), position); }) != 0) {
    return fail(SystemError::last("ftruncate"));
  }
  return true;
}

bool PosixFiles::write(Handle file, const std::uint8_t* bytes, std::size_t count,
                       std::size_t& written) {
  // A device that takes nothing more ends the write; the short count tells
  // the caller.
  const WriteOutcome outcome = write_all(descriptor(file), bytes, count);
  written = outcome.written;
  if (outcome.error != 0) return fail(SystemError{"write", outcome.error});
  return true;
}

bool PosixFiles::close(Handle file) {
  // After an interruption the descriptor is gone all the same: it is never
  // closed twice.
  if (::close(descriptor(file)) != 0 && errno != EINTR) return fail(SystemError::last("close"));
  return true;
}

}  // namespace platform::posix
