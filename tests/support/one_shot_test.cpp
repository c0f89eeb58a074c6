// The one-shot channel: one message, and each side learns when the other has gone.
#include "support/one_shot.hpp"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

TEST(OneShot, DeliversOneMessageThenReportsClosed) {
  auto [sender, receiver] = make_one_shot<std::string>();
  EXPECT_EQ(receiver.try_receive(), std::unexpected(OneShotEmpty::pending));
  EXPECT_TRUE(sender.send("saved"));
  EXPECT_FALSE(sender.send("again"));  // a used sender sends nothing more
  EXPECT_EQ(receiver.try_receive(), std::string("saved"));
  EXPECT_EQ(receiver.try_receive(), std::unexpected(OneShotEmpty::closed));
}

TEST(OneShot, DroppingEitherSideIsSeenByTheOther) {
  {
    auto [sender, receiver] = make_one_shot<int>();
    { auto dropped = std::move(sender); }
    EXPECT_EQ(receiver.try_receive(), std::unexpected(OneShotEmpty::closed));
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    { auto dropped = std::move(receiver); }
    EXPECT_FALSE(sender.send(1));
  }
  {
    // Replacing a sender by assignment closes the channel it held.
    auto [first, first_receiver] = make_one_shot<int>();
    auto [second, second_receiver] = make_one_shot<int>();
    first = std::move(second);
    EXPECT_EQ(first_receiver.try_receive(), std::unexpected(OneShotEmpty::closed));
    EXPECT_TRUE(first.send(2));
    EXPECT_EQ(second_receiver.try_receive(), 2);
  }
}

}  // namespace
}  // namespace support
