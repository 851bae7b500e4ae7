// The least that a TLS client can do on the program's TLS library while it
// holds the whole answer and writes it once: one connection to port 443, the
// library on the socket itself (blocking, no waits of its own), the
// certificate verified against the system's store and the host name as the
// program does, the same four request lines, every read straight into one
// buffer that doubles as it fills, then one write of the answer and CR LF to
// ZIP.html. The https benchmark measures the program against it.
//
//   tls_floor HOST ZIP

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  ERR_print_errors_fp(stderr);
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

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return fail("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(context) != 1) return fail("trust store");

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), "https", &hints, &found) != 0) return fail("getaddrinfo");
  const int socket_fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_fd < 0) return fail("socket");
  if (connect(socket_fd, found->ai_addr, found->ai_addrlen) != 0) return fail("connect");
  freeaddrinfo(found);

  SSL* ssl = SSL_new(context);
  if (ssl == nullptr || SSL_set_fd(ssl, socket_fd) != 1) return fail("SSL_new");
  SSL_set1_host(ssl, host.c_str());
  SSL_set_tlsext_host_name(ssl, host.c_str());
  if (SSL_connect(ssl) != 1) return fail("handshake");

  const std::string request = "GET https://" + host +
                              "/cgi-bin/findweather/getForecast?query=" + zip +
                              "&brivaneSelect=WEATHER HTTP/1.0\r\nReferer: https://" + host +
                              "/\r\nUser-Agent: Brivane for Windows v1.00\r\n\r\n";
  std::size_t written = 0;
  if (SSL_write_ex(ssl, request.data(), request.size(), &written) != 1) return fail("write");

  std::size_t capacity = 64 * 1024;
  auto* answer = static_cast<char*>(std::malloc(capacity));
  if (answer == nullptr) return fail("malloc");
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      capacity *= 2;
      answer = static_cast<char*>(std::realloc(answer, capacity));
      if (answer == nullptr) return fail("realloc");
    }
    std::size_t count = 0;
    if (SSL_read_ex(ssl, answer + size, capacity - size, &count) != 1) {
      if (SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN) break;
      return fail("read");
    }
    size += count;
  }
  SSL_free(ssl);
  close(socket_fd);
  SSL_CTX_free(context);

  if (size + 2 > capacity) {
    answer = static_cast<char*>(std::realloc(answer, size + 2));
    if (answer == nullptr) return fail("realloc");
  }
  std::memcpy(answer + size, "\r\n", 2);
  const int file = open((zip + ".html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return fail("open");
  for (std::size_t done = 0; done < size + 2;) {
    const ssize_t count = write(file, answer + done, size + 2 - done);
    if (count < 0) return fail("write");
    done += static_cast<std::size_t>(count);
  }
  close(file);
  std::free(answer);
  return 0;
}
