#include "fetcher/request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EncodeCase {
  std::string zip;
  std::string query;
};

class QueryEncodingTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(QueryEncodingTest, EncodesWhatMayNotStandInAQuery) {
  EXPECT_EQ(fetcher::encode_query_value(GetParam().zip), GetParam().query);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryEncodingTest,
    testing::Values(EncodeCase{"12345", "12345"}, EncodeCase{"12345&x=1", "12345&x=1"},
                    EncodeCase{"123 45", "123%2045"}, EncodeCase{"\t\r\n", "%09%0D%0A"},
                    EncodeCase{std::string("1\0002", 3), "1%002"},
                    EncodeCase{"\"#%<>\\^`{|}", "%22%23%25%3C%3E%5C%5E%60%7B%7C%7D"},
                    EncodeCase{"\x7F\x80\xFF", "%7F%80%FF"},
                    EncodeCase{"a-b_c.d~e!$'()*+,;=:@/?", "a-b_c.d~e!$'()*+,;=:@/?"}));

TEST(RequestLines, AreTheFourLinesOfTheRequest) {
  const auto lines = fetcher::request_lines("forecast.example.net", "12345");
  EXPECT_EQ(lines[0],
            "GET http://forecast.example.net/cgi-bin/findweather/getForecast?query=12345"
            "&brivaneSelect=WEATHER HTTP/1.0\r\n");
  EXPECT_EQ(lines[1], "Referer: http://forecast.example.net/\r\n");
  EXPECT_EQ(lines[2], "User-Agent: Brivane for Windows v1.00\r\n");
  EXPECT_EQ(lines[3], "\r\n");
}

TEST(RequestLines, OfAnHttpsBuildSayHttps) {
  const auto lines =
      fetcher::request_lines("forecast.example.net", "12345", fetcher::Scheme::https);
  EXPECT_EQ(lines[0],
            "GET https://forecast.example.net/cgi-bin/findweather/getForecast?query=12345"
            "&brivaneSelect=WEATHER HTTP/1.0\r\n");
  EXPECT_EQ(lines[1], "Referer: https://forecast.example.net/\r\n");
  EXPECT_EQ(lines[2], "User-Agent: Brivane for Windows v1.00\r\n");
  EXPECT_EQ(lines[3], "\r\n");
}

TEST(RequestLines, CarryTheEncodedZipCode) {
  const auto lines = fetcher::request_lines("h", "123 45");
  EXPECT_EQ(lines[0],
            "GET http://h/cgi-bin/findweather/getForecast?query=123%2045&brivaneSelect=WEATHER "
            "HTTP/1.0\r\n");
}

}  // namespace
