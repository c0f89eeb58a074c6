// The one-shot channel: one message, and each side learns when the other has gone.
#include "support/one_shot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

TEST(OneShot, SettledIsStoppedOnceTheMessageHasComeOrCannotCome) {
  struct Case {
    std::string name;
    std::function<void(OneShotSender<int>&)> act;
    std::expected<int, OneShotEmpty> received;
  };
  const std::vector<Case> cases = {
      {"sent", [](OneShotSender<int>& s) { EXPECT_TRUE(s.send(7)); }, 7},
      {"dropped unsent", [](OneShotSender<int>& s) { auto dropped = std::move(s); },
       std::unexpected(OneShotEmpty::closed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = make_one_shot<int>();
    const std::stop_token settled = receiver.settled();
    int woken = 0;
    std::stop_callback on_settled(settled, [&] { ++woken; });
    EXPECT_FALSE(settled.stop_requested());
    c.act(sender);
    EXPECT_TRUE(settled.stop_requested());
    EXPECT_EQ(woken, 1);
    // What the woken side finds is there by then.
    EXPECT_EQ(receiver.try_receive(), c.received);
  }
  // A receiver that was moved from has nothing to wait for.
  auto [sender, receiver] = make_one_shot<int>();
  auto moved = std::move(receiver);
  EXPECT_TRUE(receiver.settled().stop_requested());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(moved.settled().stop_requested());
}

}  // namespace
}  // namespace support
