#include "fetcher/byte_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/byte_pattern.h"
#include "fakes/fake_memory.h"
#include "platform/memory.h"
#include "support/named_case.h"

namespace {

using fakes::byte_pattern;

TEST(ByteBuffer, AppendsEveryByteInOrder) {
  fetcher::ByteBuffer buffer;
  std::string expected;
  for (std::size_t i = 0; i < 3000; ++i) {
    std::string piece = byte_pattern(i % 97, i);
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
  std::span<std::uint8_t> room = buffer.room_at_end(6);
  ASSERT_GE(room.size(), 6u);
  std::memcpy(room.data(), "pend\0x", 6);
  // Far more room than the buffer has: it grows, and may move.
  room = buffer.room_at_end(3 * 1024 * 1024);
  ASSERT_GE(room.size(), 3u * 1024 * 1024);
  const std::string_view placed(reinterpret_cast<const char*>(room.data()), 6);
  EXPECT_EQ(placed, std::string_view("pend\0x", 6));
  ASSERT_TRUE(buffer.append(placed.substr(0, 4)));
  EXPECT_EQ(buffer.view(), "headpend");
  // Bytes of its own that are not at the end are copied.
  ASSERT_TRUE(buffer.append(buffer.view().substr(0, 4)));
  EXPECT_EQ(buffer.view(), "headpendhead");
}

// Bytes of the buffer's own, appended when they need more room than the
// block has: the block moves while the append still has to read them, so
// they are read from the block's new place. Sizes and offsets are no
// multiples of the pattern's period.
struct OwnBytesCase : test_support::NamedCase {
  std::size_t size;    // bytes held before; the block is then full or nearly
  std::size_t offset;  // where the appended bytes start among them
  std::size_t length;
};

class ByteBufferOwnBytesTest : public testing::TestWithParam<OwnBytesCase> {};

TEST_P(ByteBufferOwnBytesTest, AreReadFromWhereTheBlockMoved) {
  const OwnBytesCase& c = GetParam();
  fakes::MovingMemory memory;
  fetcher::ByteBuffer buffer(memory);
  const std::string held = byte_pattern(c.size, 5);
  ASSERT_TRUE(buffer.append(held));
  const int moves = memory.moves;
  ASSERT_TRUE(buffer.append(buffer.view().substr(c.offset, c.length)));
  ASSERT_EQ(memory.moves, moves + 1) << "the append did not move the block";
  const std::string expected = held + held.substr(c.offset, c.length);
  const std::string_view got = buffer.view();
  ASSERT_EQ(got.size(), expected.size());
  const auto wrong = std::mismatch(got.begin(), got.end(), expected.begin()).first;
  EXPECT_TRUE(wrong == got.end()) << "byte " << (wrong - got.begin()) << " is "
                                  << int{static_cast<std::uint8_t>(*wrong)};
}

INSTANTIATE_TEST_SUITE_P(Growth, ByteBufferOwnBytesTest,
                         testing::Values(OwnBytesCase{"AllWhenFull", 65536, 0, 65536},
                                         OwnBytesCase{"TailWhenFull", 65536, 1000, 64536},
                                         OwnBytesCase{"LastByteWhenFull", 65536, 65535, 1},
                                         OwnBytesCase{"MiddleIntoTwiceTheRoom", 100000, 333, 99000},
                                         OwnBytesCase{"HeadOneByteOverTheRoom", 131000, 7, 73}),
                         testing::PrintToStringParamName());

// The room offered is all there is up to the block's end, and writing all
// of it leaves the bytes before it alone.
TEST(ByteBuffer, TheRoomAtTheEndIsAllTheRoomThereIs) {
  fetcher::ByteBuffer buffer;
  const std::string head = byte_pattern(70000, 1);
  ASSERT_TRUE(buffer.append(head));
  const std::span<std::uint8_t> room = buffer.room_at_end(1);
  ASSERT_GE(room.size(), 1u);
  std::memset(room.data(), 0xEE, room.size());
  EXPECT_EQ(buffer.view(), head);
  // One more byte than the room makes the buffer grow, keeping every byte.
  const std::span<std::uint8_t> more = buffer.room_at_end(room.size() + 1);
  ASSERT_GT(more.size(), room.size());
  EXPECT_EQ(more[0], 0xEE);
  EXPECT_EQ(more[room.size() - 1], 0xEE);
  EXPECT_EQ(buffer.view(), head);
}

// The system's memory, refusing every request above `limit` bytes; it
// keeps the sizes asked for and whether each was granted.
class LimitedMemory final : public platform::Memory {
 public:
  explicit LimitedMemory(std::size_t limit) : limit_(limit) {}

  bool grow(platform::MemoryBlock& block, std::size_t size) override {
    const bool granted = size <= limit_ && platform::system_memory().grow(block, size);
    requests.push_back({size, granted});
    return granted;
  }
  void release(platform::MemoryBlock& block) noexcept override {
    platform::system_memory().release(block);
  }

  struct Request {
    std::size_t size;
    bool granted;
  };
  std::vector<Request> requests;

 private:
  std::size_t limit_;
};

// Memory that refuses more than a limit: an answer appended, in pieces of
// a receive's size, up to just under the limit is held whole, since a
// growth that cannot double asks for what is needed instead. One byte more
// than the limit is refused, with every byte held so far kept.
TEST(ByteBuffer, NearTheLimitGrowthAsksForWhatIsNeeded) {
  // Whole pages, so that the system's rounding gives no byte beyond them.
  for (const std::size_t limit :
       {std::size_t{25 * 4096}, std::size_t{75 * 4096}, std::size_t{(1 << 20) + 3 * 4096}}) {
    SCOPED_TRACE(limit);
    LimitedMemory memory(limit);
    fetcher::ByteBuffer buffer(memory);
    const std::string answer = byte_pattern(limit - 1, 7);
    for (std::size_t at = 0; at < answer.size(); at += 4096) {
      ASSERT_TRUE(buffer.append(std::string_view(answer).substr(at, 4096))) << at;
    }
    EXPECT_EQ(buffer.view(), answer);
    // A refused doubling is followed by a request for exactly the bytes
    // that the append needed.
    bool fell_back = false;
    for (std::size_t i = 0; i + 1 < memory.requests.size(); ++i) {
      if (memory.requests[i].granted) continue;
      EXPECT_TRUE(memory.requests[i + 1].granted);
      EXPECT_LE(memory.requests[i + 1].size, limit);
      fell_back = true;
    }
    EXPECT_TRUE(fell_back);

    EXPECT_FALSE(buffer.append("xy"));
    EXPECT_EQ(buffer.view(), answer);
  }
}

// The same through the room at the end, as a receive asks for it.
TEST(ByteBuffer, NearTheLimitTheRoomAtTheEndIsWhatIsNeeded) {
  const std::size_t limit = 49 * 4096;
  LimitedMemory memory(limit);
  fetcher::ByteBuffer buffer(memory);
  ASSERT_TRUE(buffer.append(byte_pattern(150000, 2)));
  const std::span<std::uint8_t> room = buffer.room_at_end(limit - 150000);
  ASSERT_GE(room.size(), limit - 150000);
  EXPECT_TRUE(buffer.room_at_end(limit - 150000 + 1).empty());
  EXPECT_EQ(buffer.view(), byte_pattern(150000, 2));
}

}  // namespace
