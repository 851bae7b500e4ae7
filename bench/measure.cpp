// Runs one command the way a batch job runs the forecast program (own
// session, no terminal, standard input from /dev/null, output to a file) and
// prints what it cost: exit status, wall time and the kernel's resource usage.
//
//   measure DIRECTORY OUTPUT_FILE PROGRAM [ARGS...]
//
// prints one line: "status wall_ns max_rss_kb user_us system_us".
//
// A fork of this small program, rather than of the Python driver, keeps the
// peak resident size honest: the kernel carries the parent's resident pages
// into the child's high-water mark until the exec, and ours are few.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long now_ns() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<long long>(at.tv_sec) * 1000000000LL + at.tv_nsec;
}

long long microseconds(const timeval& tv) {
  return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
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
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DIRECTORY OUTPUT_FILE PROGRAM [ARGS...]\n", argv[0]);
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
