// Whole runs of the program against the fakes with the proxy variables set:
// where it connects, what it looks up and sends, and how a setting that
// cannot be used ends the run. The service host is unknown to the fake name
// system, so a run that looked it up or went to it directly would fail.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_process.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_sockets.h"
#include "fetcher/forecast_host.h"
#include "fetcher/process_run.h"
#include "program_run.h"
#include "support/named_case.h"

namespace {

using Variables = std::map<std::string, std::string>;

const std::string host(fetcher::forecast_host());
constexpr std::uint32_t proxy_address = 0x0200007F;    // 127.0.0.2
constexpr std::uint32_t service_address = 0x0100007F;  // 127.0.0.1

using unit::network_order;

// The request lines 1 to 3, then `extra`, then the empty line.
std::string request_with(const std::string& extra) {
  return "GET http://" + host +
         "/cgi-bin/findweather/getForecast?query=12345&brivaneSelect=WEATHER HTTP/1.0\r\n"
         "Referer: http://" +
         host + "/\r\nUser-Agent: Brivane for Windows v1.00\r\n" + extra + "\r\n";
}

// A run of `forecast 12345` with these variables, against a name system
// that knows proxy.test and, only when `service_known`, the service host.
struct ProxyRun : unit::ProgramRun {
  explicit ProxyRun(Variables variables, bool service_known = false)
      : unit::ProgramRun("forecast 12345") {
    process.environment = std::move(variables);
    sockets.services["http"] = network_order(80);
    sockets.hosts["proxy.test"] = proxy_address;
    if (service_known) sockets.hosts[host] = service_address;
    sockets.peer = {fakes::PeerEvent::data("HTTP/1.0 200 OK\r\n\r\npage"),
                    fakes::PeerEvent::close()};
  }

  std::string all_rows() const {
    std::string rows;
    for (int y = 0; y < screen.height(); ++y) rows += screen.row_text(y) + "\n";
    return rows;
  }

  // The connection went to the proxy on `port`, and no name but the proxy's
  // and no service was looked up.
  void expect_through_proxy(std::uint16_t port) {
    EXPECT_EQ(sockets.count("host_address"), 1);
    EXPECT_EQ(sockets.looked_up_host, "proxy.test");
    EXPECT_EQ(sockets.count("service_port"), 0);
    EXPECT_EQ(sockets.connected_address, proxy_address);
    EXPECT_EQ(sockets.connected_port, network_order(port));
  }

  void expect_direct() {
    EXPECT_EQ(sockets.looked_up_host, host);
    EXPECT_EQ(sockets.looked_up_service, "http");
    EXPECT_EQ(sockets.connected_address, service_address);
    EXPECT_EQ(sockets.connected_port, network_order(80));
  }
};

TEST(ProxyRun, SameRequestGoesToTheProxy) {
  ProxyRun r(Variables{{"http_proxy", "http://proxy.test:3128/"}});
  EXPECT_EQ(r.run(), 0);
  r.expect_through_proxy(3128);
  EXPECT_EQ(r.sockets.sent, request_with(""));
  EXPECT_EQ(r.files.files.at("12345.html").bytes, "HTTP/1.0 200 OK\r\n\r\npage\r\n");
  EXPECT_EQ(r.row(7), "Connecting...");
  EXPECT_EQ(r.row(8), "Requesting data...");
  EXPECT_EQ(r.row(12), "Completed.  End run.");
}

TEST(ProxyRun, EachFormOfTheSettingReachesTheProxy) {
  struct FormCase {
    std::map<std::string, std::string> variables;
    std::uint16_t port;
  };
  const FormCase cases[] = {
      {{{"http_proxy", "proxy.test:3128"}}, 3128},
      {{{"http_proxy", "HTTP://proxy.test:8888"}}, 8888},
      {{{"http_proxy", "http://proxy.test"}}, 1080},
      {{{"http_proxy", "proxy.test"}}, 1080},
      {{{"all_proxy", "http://proxy.test:3128"}}, 3128},
      {{{"ALL_PROXY", "http://proxy.test:3128"}}, 3128},
      {{{"http_proxy", ""}, {"all_proxy", "http://proxy.test:3128"}}, 3128},
      {{{"http_proxy", "http://proxy.test:3128"}, {"no_proxy", "other.test,.example.org"}}, 3128},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.variables.rbegin()->first + "=" + c.variables.rbegin()->second);
    ProxyRun r(c.variables);
    EXPECT_EQ(r.run(), 0);
    r.expect_through_proxy(c.port);
    EXPECT_EQ(r.sockets.sent, request_with(""));
  }
}

TEST(ProxyRun, CredentialsGoAsOneMoreHeaderLineAndAreNeverShown) {
  ProxyRun r(Variables{{"http_proxy", "http://us%65r:p%40ss@proxy.test:3128"}});
  EXPECT_EQ(r.run(), 0);
  r.expect_through_proxy(3128);
  // base64("user:p@ss")
  EXPECT_EQ(r.sockets.sent, request_with("Proxy-Authorization: Basic dXNlcjpwQHNz\r\n"));
  const std::string rows = r.all_rows();
  EXPECT_EQ(rows.find("p@ss"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("%40"), std::string::npos) << rows;
}

TEST(ProxyRun, UpperCaseHttpProxyIsNeverRead) {
  ProxyRun r(Variables{{"HTTP_PROXY", "http://proxy.test:3128"}}, true);
  EXPECT_EQ(r.run(), 0);
  r.expect_direct();
  EXPECT_EQ(r.sockets.sent, request_with(""));
  for (const std::string& name : r.process.environment_reads) EXPECT_NE(name, "HTTP_PROXY");
}

struct ExcludedCase : test_support::NamedCase {
  std::string variable;
  std::string list;
};

class ProxyExceptionTest : public testing::TestWithParam<ExcludedCase> {};

TEST_P(ProxyExceptionTest, ConnectsDirectly) {
  const ExcludedCase& c = GetParam();
  ProxyRun r(Variables{{"http_proxy", "http://proxy.test:3128"}, {c.variable, c.list}}, true);
  EXPECT_EQ(r.run(), 0);
  r.expect_direct();
  EXPECT_EQ(r.sockets.sent, request_with(""));
  EXPECT_EQ(r.files.files.at("12345.html").bytes, "HTTP/1.0 200 OK\r\n\r\npage\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyExceptionTest,
    testing::Values(ExcludedCase{"ExactName", "no_proxy", host},
                    ExcludedCase{"Suffix", "no_proxy", host.substr(host.find('.') + 1)},
                    ExcludedCase{"SuffixWithDot", "no_proxy", host.substr(host.find('.'))},
                    ExcludedCase{"Star", "no_proxy", "*"},
                    ExcludedCase{"UpperCaseVariable", "NO_PROXY", "other.test, " + host}),
    testing::PrintToStringParamName());

TEST(ProxyRun, UnusableSettingIsNeverPassedOverWhenNotExcluded) {
  ProxyRun r(Variables{{"http_proxy", "socks5://proxy.test"}, {"no_proxy", "other.test"}}, true);
  EXPECT_EQ(r.run(), 5);
  EXPECT_EQ(r.sockets.startups, 0);
}

TEST(ProxyRun, ExcludedHostIgnoresAnUnusableSetting) {
  ProxyRun r(Variables{{"all_proxy", "socks5://proxy.test"}, {"no_proxy", "*"}}, true);
  EXPECT_EQ(r.run(), 0);
  r.expect_direct();
}

struct UnusableRunCase : test_support::NamedCase {
  std::string setting;
};

class UnusableProxyRunTest : public testing::TestWithParam<UnusableRunCase> {};

// Nothing is looked up, connected or sent: the run ends after
// "Connecting..." with its error row, which shows no part of the setting.
TEST_P(UnusableProxyRunTest, EndsBeforeConnecting) {
  ProxyRun r(Variables{{"http_proxy", GetParam().setting}}, true);
  EXPECT_EQ(r.run(), 5);
  EXPECT_EQ(r.row(7), "Connecting...");
  EXPECT_EQ(r.row(8), "Error 5: Illegal function call.  End run.");
  EXPECT_EQ(r.row(9), "");
  EXPECT_EQ(r.screen.beeps, 1);
  EXPECT_EQ(r.sockets.startups, 0);
  EXPECT_TRUE(r.sockets.calls().empty());
  EXPECT_EQ(r.sockets.sent, "");
  EXPECT_TRUE(r.files.files.empty());
  EXPECT_EQ(r.all_rows().find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableProxyRunTest,
    testing::Values(UnusableRunCase{"Https", "https://user:secret@proxy.test:3128"},
                    UnusableRunCase{"Socks5", "socks5://user:secret@proxy.test:1080"},
                    UnusableRunCase{"PortOutOfRange", "http://user:secret@proxy.test:65536"},
                    UnusableRunCase{"Malformed", "http://user:secret@proxy.test:3128/path"},
                    UnusableRunCase{"BadEscape", "http://user:secret%G@proxy.test"},
                    UnusableRunCase{"LineFeed", "http://user:secret@proxy.test\r\nX: 1"}),
    testing::PrintToStringParamName());

// With no console the rows go to standard error as lines: neither a usable
// nor an unusable setting's credentials appear among them.
TEST(ProxyRun, LinesWithoutAConsoleNeverShowTheCredentials) {
  const std::pair<std::string, int> cases[] = {
      {"http://user:secret@proxy.test:3128", 0},
      {"socks5://user:secret@proxy.test:1080", 5},
  };
  for (const auto& [setting, code] : cases) {
    SCOPED_TRACE(setting);
    ProxyRun r(Variables{{"http_proxy", setting}});
    r.process.output = 99;
    r.screen.screens.clear();
    EXPECT_EQ(r.run(), code);
    const std::vector<std::string>& lines = r.screen.lines[fakes::FakeProcess::error_handle];
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[7], "Connecting...");
    for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos);
  }
}

TEST(ProxyRun, ProxyThatCannotBeReachedEndsWith57) {
  struct DownCase {
    const char* setting;
    bool refused;
  };
  for (const DownCase& c :
       {DownCase{"http://proxy.test:3128", true}, DownCase{"http://unknown.test:3128", false}}) {
    SCOPED_TRACE(c.setting);
    ProxyRun r(Variables{{"http_proxy", c.setting}}, true);
    if (c.refused) r.sockets.connect_error = 10061;
    EXPECT_EQ(r.run(), 57);
    EXPECT_EQ(r.row(8), "Error 57: Device I/O error.  End run.");
    EXPECT_EQ(r.sockets.count("host_address"), 1);
    EXPECT_NE(r.sockets.looked_up_host, host);
    EXPECT_EQ(r.sockets.sent, "");
    EXPECT_TRUE(r.files.files.empty());
  }
}

TEST(ProxyRun, ProxyAnswerIsSavedLikeAnyOther) {
  ProxyRun r(Variables{{"http_proxy", "http://proxy.test:3128"}});
  const std::string answer =
      "HTTP/1.0 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Basic realm=\"proxy\"\r\n\r\nno";
  r.sockets.peer = {fakes::PeerEvent::data(answer), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 0);
  // Joined piece by piece: g++ 12 at -O3 warns wrongly (-Wrestrict) about
  // " " + std::string.
  std::string count_row(" ");
  count_row += std::to_string(answer.size());
  count_row += " bytes retrieved.";
  EXPECT_EQ(r.row(10), count_row);
  EXPECT_EQ(r.row(12), "Completed.  End run.");
  EXPECT_EQ(r.files.files.at("12345.html").bytes, answer + "\r\n");
}

}  // namespace
