// The least that a client can do while it holds the whole answer and writes
// it once: one connection, the same four request lines as the forecast
// program, every receive straight into one buffer that doubles as it fills,
// then one write of the answer and CR LF to ZIP.html. No waits, no chunks,
// no copies. The benchmark measures the program against it.
//
//   floor [--mapped] HOST ZIP
//
// The buffer is a realloc'd block by default. With --mapped it is an
// anonymous mapping with huge pages asked for, grown with mremap (which
// moves page tables, not bytes), and each receive asks for all the room at
// the buffer's end up to 1 MB: the memory that the program holds its answer
// in.

#include <fcntl.h>
#include <netdb.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int fail(const char* what) {
  std::perror(what);
  return 1;
}

// A growing block: realloc'd, or an anonymous mapping grown by mremap.
class Block {
 public:
  explicit Block(bool mapped) : mapped_(mapped) {}
  ~Block() {
    if (mapped_ && bytes_ != nullptr) munmap(bytes_, capacity_);
    if (!mapped_) std::free(bytes_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  bool grow(std::size_t capacity) {
    void* grown = nullptr;
    if (!mapped_) {
      grown = std::realloc(bytes_, capacity);
    } else if (bytes_ == nullptr) {
      grown = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (grown == MAP_FAILED) return false;
      madvise(grown, capacity, MADV_HUGEPAGE);
    } else {
      grown = mremap(bytes_, capacity_, capacity, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) return false;
    }
    if (grown == nullptr) return false;
    bytes_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }
  char* bytes() const { return bytes_; }
  std::size_t capacity() const { return capacity_; }

 private:
  bool mapped_;
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool mapped = argc == 4 && std::string_view(argv[1]) == "--mapped";
  if (argc != 3 && !mapped) {
    std::fprintf(stderr, "usage: %s [--mapped] HOST ZIP\n", argv[0]);
    return 2;
  }
  const std::string host = argv[argc - 2];
  const std::string zip = argv[argc - 1];

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), "http", &hints, &found) != 0) return fail("getaddrinfo");
  const int socket_fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_fd < 0) return fail("socket");
  if (connect(socket_fd, found->ai_addr, found->ai_addrlen) != 0) return fail("connect");
  freeaddrinfo(found);

  const std::string request = "GET http://" + host +
                              "/cgi-bin/findweather/getForecast?query=" + zip +
                              "&brivaneSelect=WEATHER HTTP/1.0\r\nReferer: http://" + host +
                              "/\r\nUser-Agent: Brivane for Windows v1.00\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t count = send(socket_fd, request.data() + sent, request.size() - sent, 0);
    if (count < 0) return fail("send");
    sent += static_cast<std::size_t>(count);
  }

  // The mapped client receives at most this much at once, as the program.
  constexpr std::size_t largest_receive = std::size_t{1} << 20;
  Block answer(mapped);
  if (!answer.grow(64 * 1024)) return fail("grow");
  std::size_t size = 0;
  for (;;) {
    if (size == answer.capacity() && !answer.grow(answer.capacity() * 2)) return fail("grow");
    std::size_t room = answer.capacity() - size;
    if (mapped && room > largest_receive) room = largest_receive;
    const ssize_t count = recv(socket_fd, answer.bytes() + size, room, 0);
    if (count < 0) return fail("recv");
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
  }
  close(socket_fd);

  // The answer and its line end in one write, as the program writes them
  // (the two bytes fit in the buffer or make it grow once more).
  if (size + 2 > answer.capacity() && !answer.grow(size + 2)) return fail("grow");
  std::memcpy(answer.bytes() + size, "\r\n", 2);
  const int file = open((zip + ".html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return fail("open");
  for (std::size_t written = 0; written < size + 2;) {
    const ssize_t count = write(file, answer.bytes() + written, size + 2 - written);
    if (count < 0) return fail("write");
    written += static_cast<std::size_t>(count);
  }
  close(file);
  return 0;
}
