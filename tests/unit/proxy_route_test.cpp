#include "fetcher/proxy_route.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_process.h"
#include "support/named_case.h"

namespace {

using fetcher::ProxySetting;
using fetcher::ServiceRoute;

struct UsableCase : test_support::NamedCase {
  std::string value;
  std::string host;
  std::uint16_t port;
  std::string credentials;
};

class UsableProxySettingTest : public testing::TestWithParam<UsableCase> {};

TEST_P(UsableProxySettingTest, NamesTheProxy) {
  const UsableCase& c = GetParam();
  const std::optional<ProxySetting> setting = fetcher::parse_proxy_setting(c.value);
  ASSERT_TRUE(setting.has_value()) << c.value;
  EXPECT_EQ(setting->host, c.host);
  EXPECT_EQ(setting->port, c.port);
  EXPECT_EQ(setting->credentials, c.credentials);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsableProxySettingTest,
    testing::Values(
        UsableCase{{"Url"}, "http://127.0.0.1:8888", "127.0.0.1", 8888, ""},
        UsableCase{{"UrlWithSlash"}, "http://127.0.0.1:8888/", "127.0.0.1", 8888, ""},
        UsableCase{{"HostAndPort"}, "127.0.0.1:8888", "127.0.0.1", 8888, ""},
        UsableCase{{"SchemeInCapitals"}, "HTTP://proxy.test:3128", "proxy.test", 3128, ""},
        UsableCase{{"NameKeepsItsCase"}, "http://Proxy.Test:3128", "Proxy.Test", 3128, ""},
        UsableCase{{"UrlWithoutPort"}, "http://proxy.test", "proxy.test", 1080, ""},
        UsableCase{{"UrlWithSlashWithoutPort"}, "http://proxy.test/", "proxy.test", 1080, ""},
        UsableCase{{"HostAlone"}, "proxy.test", "proxy.test", 1080, ""},
        UsableCase{{"NameEndingInADot"}, "http://proxy.test.:3128", "proxy.test.", 3128, ""},
        UsableCase{{"UnderscoreAndHyphen"}, "http://my_proxy-1:3128", "my_proxy-1", 3128, ""},
        UsableCase{{"LowestPort"}, "http://proxy.test:1", "proxy.test", 1, ""},
        UsableCase{{"HighestPort"}, "http://proxy.test:65535", "proxy.test", 65535, ""},
        UsableCase{{"PortWithLeadingZero"}, "http://proxy.test:08080", "proxy.test", 8080, ""},
        UsableCase{{"UserAndPassword"},
                   "http://user:secret@proxy.test:3128",
                   "proxy.test",
                   3128,
                   "user:secret"},
        UsableCase{{"CredentialsWithoutScheme"},
                   "user:secret@proxy.test:3128",
                   "proxy.test",
                   3128,
                   "user:secret"},
        UsableCase{{"UserWithoutPassword"}, "http://user@proxy.test", "proxy.test", 1080, "user:"},
        UsableCase{{"EmptyPassword"}, "http://user:@proxy.test", "proxy.test", 1080, "user:"},
        UsableCase{{"PercentEscapesDecoded"},
                   "http://us%65r:p%40ss%3Aw%25rd%2f@proxy.test",
                   "proxy.test",
                   1080,
                   "user:p@ss:w%rd/"},
        UsableCase{{"ColonInThePassword"},
                   "http://user:pa:ss@proxy.test",
                   "proxy.test",
                   1080,
                   "user:pa:ss"},
        UsableCase{{"LastAtSignEndsTheCredentials"},
                   "http://user:p@ss@proxy.test:3128",
                   "proxy.test",
                   3128,
                   "user:p@ss"},
        UsableCase{{"BytesAboveAscii"},
                   "http://us%C3%A9r:\xC3\xA9t\xC3\xA9@proxy.test",
                   "proxy.test",
                   1080,
                   "us\xC3\xA9r:\xC3\xA9t\xC3\xA9"}),
    testing::PrintToStringParamName());

struct UnusableCase : test_support::NamedCase {
  std::string value;
};

class UnusableProxySettingTest : public testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableProxySettingTest, IsRefused) {
  EXPECT_FALSE(fetcher::parse_proxy_setting(GetParam().value).has_value()) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableProxySettingTest,
    testing::Values(
        UnusableCase{{"Https"}, "https://proxy.test:3128"},
        UnusableCase{{"HttpsInCapitals"}, "HTTPS://proxy.test:3128"},
        UnusableCase{{"Socks5"}, "socks5://proxy.test:1080"},
        UnusableCase{{"Socks5WithRemoteNames"}, "socks5h://proxy.test:1080"},
        UnusableCase{{"Socks4"}, "socks4://proxy.test:1080"},
        UnusableCase{{"EmptyScheme"}, "://proxy.test:3128"},
        UnusableCase{{"SchemeWithoutSlashes"}, "socks5:proxy.test"},
        UnusableCase{{"PortZero"}, "http://proxy.test:0"},
        UnusableCase{{"PortAboveRange"}, "http://proxy.test:65536"},
        UnusableCase{{"PortFarAboveRange"}, "http://proxy.test:4294967297"},
        UnusableCase{{"NegativePort"}, "http://proxy.test:-1"},
        UnusableCase{{"PortWithLetters"}, "http://proxy.test:80a"},
        UnusableCase{{"EmptyPort"}, "http://proxy.test:"},
        UnusableCase{{"TwoPorts"}, "http://proxy.test:3128:80"},
        UnusableCase{{"Ipv6Address"}, "http://[::1]:3128"},
        UnusableCase{{"Ipv6AddressWithoutPort"}, "http://[::1]"},
        UnusableCase{{"Path"}, "http://proxy.test:3128/proxy"},
        UnusableCase{{"TwoSlashes"}, "http://proxy.test//"},
        UnusableCase{{"Query"}, "http://proxy.test?x=1"},
        UnusableCase{{"Fragment"}, "http://proxy.test#x"}, UnusableCase{{"SchemeAlone"}, "http://"},
        UnusableCase{{"PortAlone"}, ":3128"}, UnusableCase{{"SchemeAndPort"}, "http://:3128"},
        UnusableCase{{"EmptyCredentials"}, "http://@proxy.test"},
        UnusableCase{{"EmptyUser"}, "http://:secret@proxy.test"},
        UnusableCase{{"ColonInTheDecodedUser"}, "http://us%3Aer:secret@proxy.test"},
        UnusableCase{{"PercentWithOneDigit"}, "http://user:p%4@proxy.test"},
        UnusableCase{{"PercentWithNonHex"}, "http://user:p%G0@proxy.test"},
        UnusableCase{{"PercentAtTheEnd"}, "http://user:p%@proxy.test"},
        UnusableCase{{"DecodedLineFeed"}, "http://user:p%0Aw@proxy.test"},
        UnusableCase{{"DecodedZeroByte"}, "http://user:p%00w@proxy.test"},
        UnusableCase{{"DecodedDelete"}, "http://user:p%7Fw@proxy.test"},
        UnusableCase{{"CarriageReturnAndLineFeed"}, "http://proxy.test:3128\r\nX-Injected: 1"},
        UnusableCase{{"LineFeedInThePassword"}, "http://user:se\ncret@proxy.test"},
        UnusableCase{{"Tab"}, "http://proxy.test\t"},
        UnusableCase{{"LeadingBlank"}, " http://proxy.test"},
        UnusableCase{{"BlankInTheHost"}, "http://pro xy.test"},
        UnusableCase{{"EscapeByte"}, "http://proxy.test\x1B"},
        UnusableCase{{"PercentInTheHost"}, "http://pro%78y.test"},
        UnusableCase{{"EmptyLabel"}, "http://proxy..test"},
        UnusableCase{{"LeadingDot"}, "http://.proxy.test"}, UnusableCase{{"DotAlone"}, "http://."},
        UnusableCase{{"BytesAboveAsciiInTheHost"}, "http://pr\xC3\xB6xy.test"},
        UnusableCase{{"HostTooLong"}, "http://" + std::string(254, 'a')},
        UnusableCase{{"ZeroByte"}, std::string("http://proxy.test\0:80", 21)}),
    testing::PrintToStringParamName());

TEST(ProxySetting, LongestHostIsTaken) {
  const std::string host(253, 'a');
  const std::optional<ProxySetting> setting = fetcher::parse_proxy_setting(host + ":80");
  ASSERT_TRUE(setting.has_value());
  EXPECT_EQ(setting->host, host);
}

struct NoProxyCase : test_support::NamedCase {
  std::string list;
  std::string host;
  bool names;
};

class NoProxyTest : public testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyTest, MatchesTheHost) {
  const NoProxyCase& c = GetParam();
  EXPECT_EQ(fetcher::no_proxy_names(c.list, c.host), c.names) << c.list << " / " << c.host;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoProxyTest,
    testing::Values(
        NoProxyCase{{"ExactName"}, "forecast.example.net", "forecast.example.net", true},
        NoProxyCase{{"NameInOtherCase"}, "FORECAST.Example.NET", "forecast.example.net", true},
        NoProxyCase{{"HostInOtherCase"}, "forecast.example.net", "Forecast.EXAMPLE.net", true},
        NoProxyCase{{"Suffix"}, "example.net", "forecast.example.net", true},
        NoProxyCase{{"SuffixWithDot"}, ".example.net", "forecast.example.net", true},
        NoProxyCase{{"SuffixWithDotNamesTheDomain"}, ".example.net", "example.net", true},
        NoProxyCase{{"TopLevelDomain"}, "net", "forecast.example.net", true},
        NoProxyCase{
            {"TrailingDotOnTheEntry"}, "forecast.example.net.", "forecast.example.net", true},
        NoProxyCase{{"TrailingDotOnTheHost"}, "example.net", "forecast.example.net.", true},
        NoProxyCase{{"SuffixNotAtADot"}, "ample.net", "forecast.example.net", false},
        NoProxyCase{
            {"LongerThanTheHost"}, "www.forecast.example.net", "forecast.example.net", false},
        NoProxyCase{{"OtherName"}, "other.test", "forecast.example.net", false},
        NoProxyCase{{"Prefix"}, "forecast", "forecast.example.net", false},
        NoProxyCase{{"SecondEntry"}, "other.test,example.net", "forecast.example.net", true},
        NoProxyCase{
            {"BlanksAroundEntries"}, " other.test ,\texample.net ", "forecast.example.net", true},
        NoProxyCase{{"Star"}, "*", "forecast.example.net", true},
        NoProxyCase{{"StarAmongOthers"}, "other.test,*", "forecast.example.net", true},
        NoProxyCase{{"StarNamesAnAddress"}, "*", "127.0.0.1", true},
        NoProxyCase{{"Empty"}, "", "forecast.example.net", false},
        NoProxyCase{{"CommasAlone"}, ",,", "forecast.example.net", false},
        NoProxyCase{{"BlankAlone"}, " ", "forecast.example.net", false},
        NoProxyCase{{"DotAlone"}, ".", "forecast.example.net", false},
        NoProxyCase{{"Address"}, "127.0.0.1", "127.0.0.1", true},
        NoProxyCase{{"AddressWithLeadingZeros"}, "127.000.0.01", "127.0.0.1", true},
        NoProxyCase{{"OtherAddress"}, "127.0.0.2", "127.0.0.1", false},
        NoProxyCase{{"AddressDoesNotNameAName"}, "127.0.0.1", "forecast.example.net", false},
        NoProxyCase{{"NoSuffixOfAnAddress"}, "0.0.1", "127.0.0.1", false},
        NoProxyCase{{"NameDoesNotNameAnAddress"}, "localhost", "127.0.0.1", false}),
    testing::PrintToStringParamName());

struct DecodeCase : test_support::NamedCase {
  std::string text;
  std::optional<std::string> decoded;
};

class PercentDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeTest, DecodesEscapes) {
  EXPECT_EQ(fetcher::percent_decode(GetParam().text), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(Table, PercentDecodeTest,
                         testing::Values(DecodeCase{{"Plain"}, "abc", "abc"},
                                         DecodeCase{{"Empty"}, "", ""},
                                         DecodeCase{{"UpperHex"}, "%4A%4a", "JJ"},
                                         DecodeCase{{"Percent"}, "100%25", "100%"},
                                         DecodeCase{{"ZeroByte"}, "a%00b", std::string("a\0b", 3)},
                                         DecodeCase{{"HighByte"}, "%FF", "\xFF"},
                                         DecodeCase{{"Plus"}, "a+b", "a+b"},
                                         DecodeCase{{"LonePercent"}, "%", std::nullopt},
                                         DecodeCase{{"OneDigit"}, "%4", std::nullopt},
                                         DecodeCase{{"OneDigitAtTheEnd"}, "ab%4", std::nullopt},
                                         DecodeCase{{"NonHexDigit"}, "%4G", std::nullopt},
                                         DecodeCase{{"PercentThenEscape"}, "%%41", std::nullopt}),
                         testing::PrintToStringParamName());

TEST(Base64, EncodesTheStandardVectors) {
  // RFC 4648, section 10, and the Basic example of RFC 7617.
  const std::map<std::string, std::string> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& [bytes, encoded] : vectors) {
    EXPECT_EQ(fetcher::base64_encode(bytes), encoded) << bytes;
  }
}

TEST(ProxyAuthorization, IsOneHeaderLineOrNothing) {
  EXPECT_EQ(fetcher::proxy_authorization_line("Aladdin:open sesame"),
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
  EXPECT_EQ(fetcher::proxy_authorization_line("user:"), "Proxy-Authorization: Basic dXNlcjo=\r\n");
  EXPECT_EQ(fetcher::proxy_authorization_line(""), "");
}

struct EnvironmentCase : test_support::NamedCase {
  std::map<std::string, std::string> variables;
  std::string proxy;
  std::string exceptions;
};

class ProxyEnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(ProxyEnvironmentTest, ReadsTheVariablesInOrder) {
  fakes::FakeProcess process;
  process.environment = GetParam().variables;
  const fetcher::ProxyEnvironment environment = fetcher::read_proxy_environment(process);
  EXPECT_EQ(environment.proxy, GetParam().proxy);
  EXPECT_EQ(environment.exceptions, GetParam().exceptions);
  // The upper-case name is never even asked for.
  for (const std::string& name : process.environment_reads) EXPECT_NE(name, "HTTP_PROXY");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyEnvironmentTest,
    testing::Values(
        EnvironmentCase{{"Nothing"}, {}, "", ""},
        EnvironmentCase{{"HttpProxy"}, {{"http_proxy", "a"}}, "a", ""},
        EnvironmentCase{{"UpperCaseHttpProxyIgnored"}, {{"HTTP_PROXY", "a"}}, "", ""},
        EnvironmentCase{
            {"HttpProxyBeforeAllProxy"}, {{"http_proxy", "a"}, {"all_proxy", "b"}}, "a", ""},
        EnvironmentCase{{"AllProxy"}, {{"all_proxy", "b"}, {"ALL_PROXY", "c"}}, "b", ""},
        EnvironmentCase{{"UpperCaseAllProxy"}, {{"ALL_PROXY", "c"}}, "c", ""},
        EnvironmentCase{
            {"EmptyHttpProxyIsUnset"}, {{"http_proxy", ""}, {"all_proxy", "b"}}, "b", ""},
        EnvironmentCase{{"EmptyAllProxyIsUnset"}, {{"all_proxy", ""}, {"ALL_PROXY", "c"}}, "c", ""},
        EnvironmentCase{{"NoProxy"}, {{"no_proxy", "x"}, {"NO_PROXY", "y"}}, "", "x"},
        EnvironmentCase{{"UpperCaseNoProxy"}, {{"NO_PROXY", "y"}}, "", "y"},
        EnvironmentCase{{"EmptyNoProxyIsUnset"}, {{"no_proxy", ""}, {"NO_PROXY", "y"}}, "", "y"}),
    testing::PrintToStringParamName());

class HttpsProxyEnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(HttpsProxyEnvironmentTest, ReadsTheHttpsVariablesInOrder) {
  fakes::FakeProcess process;
  process.environment = GetParam().variables;
  const fetcher::ProxyEnvironment environment = fetcher::read_proxy_environment(process, true);
  EXPECT_EQ(environment.proxy, GetParam().proxy);
  EXPECT_EQ(environment.exceptions, GetParam().exceptions);
  for (const std::string& name : process.environment_reads) {
    EXPECT_NE(name, "HTTP_PROXY");
    EXPECT_NE(name, "http_proxy");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpsProxyEnvironmentTest,
    testing::Values(
        EnvironmentCase{{"Nothing"}, {}, "", ""},
        EnvironmentCase{{"HttpProxyIsNotForHttps"}, {{"http_proxy", "a"}}, "", ""},
        EnvironmentCase{{"HttpsProxy"}, {{"https_proxy", "a"}, {"HTTPS_PROXY", "b"}}, "a", ""},
        EnvironmentCase{
            {"UpperCaseHttpsProxy"}, {{"HTTPS_PROXY", "b"}, {"all_proxy", "c"}}, "b", ""},
        EnvironmentCase{{"EmptyHttpsProxyIsUnset"},
                        {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", "c"}},
                        "c",
                        ""},
        EnvironmentCase{{"AllProxy"}, {{"all_proxy", "c"}, {"ALL_PROXY", "d"}}, "c", ""},
        EnvironmentCase{{"UpperCaseAllProxy"}, {{"ALL_PROXY", "d"}}, "d", ""},
        EnvironmentCase{{"NoProxy"}, {{"https_proxy", "a"}, {"no_proxy", "x"}}, "a", "x"}),
    testing::PrintToStringParamName());

struct RouteCase : test_support::NamedCase {
  std::string proxy;
  std::string exceptions;
  ServiceRoute::Kind kind;
};

class ServiceRouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(ServiceRouteTest, ChoosesTheWay) {
  const RouteCase& c = GetParam();
  const ServiceRoute route = fetcher::choose_route({c.proxy, c.exceptions}, "forecast.example.net");
  EXPECT_EQ(route.kind, c.kind);
  if (c.kind == ServiceRoute::Kind::proxy) {
    EXPECT_EQ(route.proxy.host, "proxy.test");
    EXPECT_EQ(route.proxy.port, 3128);
  }
}

constexpr auto direct = ServiceRoute::Kind::direct;
constexpr auto proxy = ServiceRoute::Kind::proxy;
constexpr auto unusable = ServiceRoute::Kind::unusable;

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceRouteTest,
    testing::Values(
        RouteCase{{"NoProxy"}, "", "", direct},
        RouteCase{{"ExceptionsWithoutProxy"}, "", "*", direct},
        RouteCase{{"Proxy"}, "http://proxy.test:3128", "", proxy},
        RouteCase{{"ProxyForOtherHosts"}, "http://proxy.test:3128", "other.test", proxy},
        RouteCase{{"ExcludedHost"}, "http://proxy.test:3128", "example.net", direct},
        RouteCase{{"ExcludedByStar"}, "http://proxy.test:3128", "*", direct},
        RouteCase{{"Unusable"}, "socks5://proxy.test:1080", "", unusable},
        RouteCase{{"UnusableForOtherHosts"}, "socks5://proxy.test", "other.test", unusable},
        RouteCase{{"UnusableButExcluded"}, "socks5://proxy.test", "*", direct}),
    testing::PrintToStringParamName());

}  // namespace
