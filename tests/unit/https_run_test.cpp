// Whole runs of an https program against the fakes: the platform brings a
// (fake) TLS library. Where it connects, what goes out in the clear and what
// inside the session, and how each failure ends the run.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/fake_tls.h"
#include "fetcher/forecast_host.h"
#include "program_run.h"
#include "support/named_case.h"

namespace {

using fakes::fake_record;
using fakes::fake_server_hello;
using fakes::PeerEvent;
using platform::TlsStep;
using Variables = std::map<std::string, std::string>;

const std::string host(fetcher::forecast_host());
constexpr std::uint32_t proxy_address = 0x0200007F;    // 127.0.0.2
constexpr std::uint32_t service_address = 0x0100007F;  // 127.0.0.1

using unit::network_order;

// The request as the session carries it: one record per line.
std::string request_records() {
  return fake_record('D', "GET https://" + host +
                              "/cgi-bin/findweather/getForecast?query=12345&brivaneSelect=WEATHER"
                              " HTTP/1.0\r\n") +
         fake_record('D', "Referer: https://" + host + "/\r\n") +
         fake_record('D', "User-Agent: Brivane for Windows v1.00\r\n") + fake_record('D', "\r\n");
}

const std::string page = "HTTP/1.0 200 OK\r\n\r\npage";

// `forecast 12345` built for https, with these variables.
struct HttpsRun : unit::ProgramRun {
  explicit HttpsRun(Variables variables = {}) : unit::ProgramRun("forecast 12345") {
    platform.tls = &tls;
    process.environment = std::move(variables);
    sockets.services["https"] = network_order(443);
    sockets.services["http"] = network_order(80);
    sockets.hosts[host] = service_address;
    sockets.hosts["proxy.test"] = proxy_address;
  }

  // The service's side: the handshake, then `answer` in one record, then
  // close_notify and the connection's end.
  void serve() {
    sockets.peer = {PeerEvent::data(fake_server_hello()),
                    PeerEvent::data(fake_record('D', page) + fake_record('C')), PeerEvent::close()};
  }

  bool saved() const { return files.files.count("12345.html") != 0; }

  fakes::FakeTls tls;
};

TEST(HttpsRun, SpeaksTlsToTheHttpsPortOfTheService) {
  HttpsRun r;
  r.serve();
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.sockets.looked_up_service, "https");
  EXPECT_EQ(r.sockets.connected_address, service_address);
  EXPECT_EQ(r.sockets.connected_port, network_order(443));
  EXPECT_EQ(r.tls.hosts, std::vector<std::string>{host});
  // Nothing in the clear but the handshake.
  EXPECT_EQ(r.sockets.sent, "hellofinished" + request_records());
  EXPECT_EQ(r.files.files.at("12345.html").bytes, page + "\r\n");
  // The handshake is part of connecting: the rows are those of plain HTTP.
  EXPECT_EQ(r.row(7), "Connecting...");
  EXPECT_EQ(r.row(8), "Requesting data...");
  EXPECT_EQ(r.row(9), "Receiving data...");
  EXPECT_EQ(r.row(12), "Completed.  End run.");
}

TEST(HttpsRun, AServiceThatIsNotVerifiedEndsTheRunAfterConnecting) {
  for (const TlsStep outcome : {TlsStep::not_verified, TlsStep::failed}) {
    HttpsRun r;
    r.tls.outcome = outcome;
    r.serve();
    EXPECT_EQ(r.run(), 77);
    EXPECT_EQ(r.row(7), "Connecting...");
    EXPECT_EQ(r.row(8), "Error 77: Service not verified.  End run.");
    EXPECT_EQ(r.sockets.sent, "hello");
    EXPECT_FALSE(r.saved());
    EXPECT_EQ(r.screen.beeps, 1);
  }
}

TEST(HttpsRun, AnAnswerWithoutCloseNotifyIsSavedWith57) {
  HttpsRun r;
  r.sockets.peer = {PeerEvent::data(fake_server_hello()), PeerEvent::data(fake_record('D', page)),
                    PeerEvent::close()};
  EXPECT_EQ(r.run(), 57);
  EXPECT_EQ(r.files.files.at("12345.html").bytes, page + "\r\n");
  EXPECT_EQ(r.row(12), "Error 57: Device I/O error.  End run.");
}

const std::string connect_request = "CONNECT " + host + ":443 HTTP/1.0\r\nHost: " + host +
                                    ":443\r\nUser-Agent: Brivane for Windows v1.00\r\n";

TEST(HttpsRun, ThroughAProxyOpensATunnelFirst) {
  HttpsRun r(Variables{{"https_proxy", "http://user:p%40ss@proxy.test:3128"}});
  // The service speaks only after the program's hello, so the proxy's
  // answer comes alone.
  r.sockets.peer = {PeerEvent::data("HTTP/1.0 200 Connection established\r\n\r\n"),
                    PeerEvent::data(fake_server_hello()),
                    PeerEvent::data(fake_record('D', page) + fake_record('C')), PeerEvent::close()};
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.sockets.looked_up_host, "proxy.test");
  EXPECT_EQ(r.sockets.connected_port, network_order(3128));
  // The credentials go with the CONNECT, in the clear to the proxy, and
  // never into the tunnel.
  EXPECT_EQ(r.sockets.sent, connect_request + "Proxy-Authorization: Basic dXNlcjpwQHNz\r\n\r\n" +
                                "hellofinished" + request_records());
  EXPECT_EQ(r.files.files.at("12345.html").bytes, page + "\r\n");
}

TEST(HttpsRun, HttpProxyIsNotTheHttpsProxy) {
  HttpsRun r(Variables{{"http_proxy", "http://proxy.test:3128"}});
  r.serve();
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.sockets.connected_address, service_address);
}

struct RefusalCase : test_support::NamedCase {
  std::vector<PeerEvent> proxy;
  std::string saved;
};

class HttpsTunnelRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(HttpsTunnelRefused, SavesTheProxysAnswerAndEndsWith70) {
  HttpsRun r(Variables{{"https_proxy", "http://proxy.test:3128"}});
  r.sockets.peer.assign(GetParam().proxy.begin(), GetParam().proxy.end());
  EXPECT_EQ(r.run(), 70);
  EXPECT_TRUE(r.tls.hosts.empty());
  EXPECT_EQ(r.sockets.sent, connect_request + "\r\n");
  EXPECT_EQ(r.files.files.at("12345.html").bytes, GetParam().saved + "\r\n");
  EXPECT_EQ(r.row(7), "Connecting...");
  EXPECT_EQ(r.row(9), "Writing data file 12345.html...");
  EXPECT_EQ(r.row(10), "Error 70: Permission denied.  End run.");
}

const std::string forbidden = "HTTP/1.0 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied";
const std::string wants_credentials =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpsTunnelRefused,
    testing::Values(
        RefusalCase{{"Forbidden"}, {PeerEvent::data(forbidden), PeerEvent::close()}, forbidden},
        RefusalCase{{"ForbiddenInPieces"},
                    {PeerEvent::data(forbidden.substr(0, 10)),
                     PeerEvent::data(forbidden.substr(10)), PeerEvent::close()},
                    forbidden},
        RefusalCase{{"CredentialsWanted"},
                    {PeerEvent::data(wants_credentials), PeerEvent::close()},
                    wants_credentials},
        RefusalCase{{"NoAnswer"}, {PeerEvent::close()}, ""},
        RefusalCase{{"NotHttp"},
                    {PeerEvent::data("SSH-2.0\r\n\r\n"), PeerEvent::close()},
                    "SSH-2.0\r\n\r\n"},
        RefusalCase{{"TwoHundredInTheReasonOnly"},
                    {PeerEvent::data("HTTP/1.0 502 200\r\n\r\n"), PeerEvent::close()},
                    "HTTP/1.0 502 200\r\n\r\n"},
        // After a 200 the service has nothing to say before the program's
        // hello: bytes there are not the service's.
        RefusalCase{
            {"BytesAfterTheGrant"},
            {PeerEvent::data("HTTP/1.0 200 OK\r\n\r\nHTTP/1.0 200 OK\r\n"), PeerEvent::close()},
            "HTTP/1.0 200 OK\r\n\r\nHTTP/1.0 200 OK\r\n"}),
    testing::PrintToStringParamName());

}  // namespace
