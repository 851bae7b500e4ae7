// The least that a client can do while it holds the whole answer and writes
// it once: one connection, the same four request lines as the forecast
// program, every receive straight into one buffer that doubles as it fills,
// then one write of the answer and CR LF to ZIP.html. No waits, no chunks,
// no copies. The benchmark measures the program against it.
//
//   floor HOST ZIP

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST ZIP\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  const std::string zip = argv[2];

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), "http", &hints, &found) != 0) return fail("getaddrinfo");
  const int socket_fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_fd < 0) return fail("socket");
  if (connect(socket_fd, found->ai_addr, found->ai_addrlen) != 0) return fail("connect");
  freeaddrinfo(found);

  const std::string request = "GET http://" + host + "/cgi-bin/findweather/getForecast?query=" +
                              zip + "&brivaneSelect=WEATHER HTTP/1.0\r\nReferer: http://" +
                              host + "/\r\nUser-Agent: Brivane for Windows v1.00\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t count = send(socket_fd, request.data() + sent, request.size() - sent, 0);
    if (count < 0) return fail("send");
    sent += static_cast<std::size_t>(count);
  }

  std::size_t capacity = 64 * 1024;
  std::size_t size = 0;
  auto* answer = static_cast<char*>(std::malloc(capacity));
  if (answer == nullptr) return fail("malloc");
  for (;;) {
    if (size == capacity) {
      capacity *= 2;
      answer = static_cast<char*>(std::realloc(answer, capacity));
      if (answer == nullptr) return fail("realloc");
    }
    const ssize_t count = recv(socket_fd, answer + size, capacity - size, 0);
    if (count < 0) return fail("recv");
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
  }
  close(socket_fd);

  // The answer and its line end in one write, as the program writes them
  // (the two bytes fit in the buffer or make it grow once more).
  if (size + 2 > capacity) {
    answer = static_cast<char*>(std::realloc(answer, size + 2));
    if (answer == nullptr) return fail("realloc");
  }
  std::memcpy(answer + size, "\r\n", 2);
  const int file = open((zip + ".html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return fail("open");
  for (std::size_t written = 0; written < size + 2;) {
    const ssize_t count = write(file, answer + written, size + 2 - written);
    if (count < 0) return fail("write");
    written += static_cast<std::size_t>(count);
  }
  close(file);
  std::free(answer);
  return 0;
}
