// The Files and Sockets contracts (tests/contracts/) for the in-memory fakes,
// so that the unit tests rest on fakes that behave as the backends do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/files_contract.h"
#include "contracts/sockets_contract.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"

namespace {

struct FakeFilesTraits {
  using Files = fakes::FakeFiles;
  static std::string join(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
  }
  static constexpr bool readable_while_held = true;
  static constexpr bool has_folders = false;

  // The fake's own map of files, by the name that the create call saw.
  class Store {
   public:
    explicit Store(fakes::FakeFiles& files) : files_(files) {}
    bool make_folder(const std::string&) { return true; }
    void remove_folder(const std::string&) {}
    bool exists(const std::string& path) const { return files_.files.count(path) != 0; }
    std::uintmax_t size(const std::string& path) const {
      return files_.files.at(path).bytes.size();
    }
    std::string contents(const std::string& path) const {
      const auto found = files_.files.find(path);
      return found == files_.files.end() ? std::string() : found->second.bytes;
    }
    void put(const std::string& path, const std::string& bytes) {
      files_.files[path].bytes = bytes;
    }

   private:
    fakes::FakeFiles& files_;
  };
};

struct FakeSocketsTraits {
  using Sockets = fakes::FakeSockets;
  // The Windows Sockets numbers, as the fake's are.
  static constexpr int connection_refused = 10061;
  static constexpr int not_a_socket = 10038;
  static constexpr int name_too_long = 10014;
  static constexpr bool resolves_host_names = false;
  static constexpr bool refuses_closed_ports = false;

  // What the unit tests tell the fake about the service.
  static void prepare(fakes::FakeSockets& sockets) { fakes::know_test_service(sockets); }

  // The peer is the fake's script: what it sends is queued for the fake's
  // receives, and what it receives is what the fake's sends took.
  class Connection {
   public:
    explicit Connection(fakes::FakeSockets& sockets) : sockets_(sockets) {}
    bool valid() const { return true; }
    bool send(std::string_view bytes) {
      sockets_.peer.push_back(fakes::PeerEvent::data(std::string(bytes)));
      return true;
    }
    std::string receive(std::size_t count) {
      std::string bytes = sockets_.sent.substr(0, count);
      sockets_.sent.erase(0, bytes.size());
      return bytes;
    }
    void close() { sockets_.peer.push_back(fakes::PeerEvent::close()); }

   private:
    fakes::FakeSockets& sockets_;
  };

  class Listener {
   public:
    Listener(fakes::FakeSockets& sockets, bool) : sockets_(sockets) {}
    bool valid() const { return true; }
    std::uint16_t port() const { return 0x5000; }
    Connection accept_one() { return Connection(sockets_); }

   private:
    fakes::FakeSockets& sockets_;
  };
};

}  // namespace

namespace contracts {
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, FilesContract, FakeFilesTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SocketsContract, FakeSocketsTraits);
}  // namespace contracts
