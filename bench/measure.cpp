// Runs one command the way a batch job runs the forecast program (own
// session, no terminal, standard input from /dev/null, output to a file) and
// prints what it cost: exit status, wall time and the kernel's resource usage.
//
//   measure [--fresh-memory MB] DIRECTORY OUTPUT_FILE PROGRAM [ARGS...]
//
// prints one line: "status wall_ns max_rss_kb user_us system_us".
//
// --fresh-memory MB first touches MB megabytes in huge pages and gives them
// back, outside the measured time, so that every program starts from the
// same memory: memory just used and freed. On a virtual machine that hands
// freed memory back to its host (free page reporting), memory that has lain
// free for a few seconds costs a host fault for each 4 KB page when it is
// touched again, and memory freed a moment ago does not; without this, a
// program's time depends on how much the program before it freed.
//
// A fork of this small program, rather than of the Python driver, keeps the
// peak resident size honest: the kernel carries the parent's resident pages
// into the child's high-water mark until the exec, and ours are few.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

long long now_ns() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<long long>(at.tv_sec) * 1000000000LL + at.tv_nsec;
}

long long microseconds(const timeval& tv) {
  return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
}

// Touches `bytes` of anonymous memory, asking for huge pages as the
// holding clients do, then unmaps it. False when there is no such memory.
bool touch_and_give_back(std::size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  madvise(block, bytes, MADV_HUGEPAGE);
  std::memset(block, 1, bytes);
  munmap(block, bytes);
  return true;
}

// In the child: the job's surroundings, then the program itself. Only
// async-signal-safe calls from here on, and _exit on every failure.
[[noreturn]] void become_job(const char* directory, const char* output, char** command) {
  if (setsid() < 0 || chdir(directory) != 0) _exit(126);
  const int input = open("/dev/null", O_RDONLY);
  const int sink = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || sink < 0) _exit(126);
  if (dup2(input, 0) < 0 || dup2(sink, 1) < 0 || dup2(sink, 2) < 0) _exit(126);
  execvp(command[0], command);
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t fresh_megabytes = 0;
  if (argc >= 3 && std::string_view(argv[1]) == "--fresh-memory") {
    fresh_megabytes = std::strtoul(argv[2], nullptr, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s [--fresh-memory MB] DIRECTORY OUTPUT_FILE PROGRAM [ARGS...]\n",
                 argv[0]);
    return 2;
  }
  if (fresh_megabytes > 0 && !touch_and_give_back(fresh_megabytes << 20)) {
    std::perror("mmap");
    return 2;
  }
  const long long started = now_ns();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) become_job(argv[1], argv[2], argv + 3);

  int status = 0;
  rusage usage{};
  pid_t waited = 0;
  do {
    waited = wait4(child, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  const long long ended = now_ns();
  if (waited < 0) {
    std::perror("wait4");
    return 2;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%d %lld %ld %lld %lld\n", code, ended - started, usage.ru_maxrss,
              microseconds(usage.ru_utime), microseconds(usage.ru_stime));
  return 0;
}
