#include "fetcher/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// Bytes put in the room at the end survive the buffer's growth, and are
// taken in place when appended where they lie.
TEST(ByteBuffer, BytesPutInTheRoomAtTheEndAreTakenInPlace) {
  fetcher::ByteBuffer buffer;
  ASSERT_TRUE(buffer.append("head"));
  std::uint8_t* room = buffer.room_at_end(6);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, "pend\0x", 6);
  // Far more room than the buffer has: it grows, and may move.
  room = buffer.room_at_end(3 * 1024 * 1024);
  ASSERT_NE(room, nullptr);
  const std::string_view placed(reinterpret_cast<const char*>(room), 6);
  EXPECT_EQ(placed, std::string_view("pend\0x", 6));
  ASSERT_TRUE(buffer.append(placed.substr(0, 4)));
  EXPECT_EQ(buffer.view(), "headpend");
  // Bytes of its own that are not at the end are copied.
  ASSERT_TRUE(buffer.append(buffer.view().substr(0, 4)));
  EXPECT_EQ(buffer.view(), "headpendhead");
}

}  // namespace
