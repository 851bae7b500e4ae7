#include "fetcher/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ByteBuffer, AppendsEveryByteInOrder) {
  fetcher::ByteBuffer buffer;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string piece(static_cast<std::size_t>(i % 97), static_cast<char>(i % 256));
    piece += '\0';
    ASSERT_TRUE(buffer.append(piece));
    expected += piece;
  }
  EXPECT_EQ(buffer.size(), expected.size());
  EXPECT_EQ(buffer.view(), expected);
}

TEST(ByteBuffer, EmptyAppendsChangeNothing) {
  fetcher::ByteBuffer buffer;
  EXPECT_TRUE(buffer.append(""));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.view().empty());
}

}  // namespace
