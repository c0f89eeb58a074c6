// Tests of managed state: one value per type, the first registration kept, safe from any thread.
#include "framework/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/framework/harness.hpp"

namespace framework {
namespace {

// Checks that a registry holds one value per type: manage() answers whether its value was stored,
// and try_get() gives a pointer to the stored one, or null before any was. The cases go from a
// single thread to sixteen racing ones, then to an application, where setup registers the value
// and a handler changes that same value through the call's app.
struct Counter {
  explicit Counter(int start) : value(start) {}
  int value;
};
struct Name {
  std::string text;
};

TEST(FrameworkState, KeepsTheFirstValueOfEachType) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_get<Counter>(), nullptr);
  EXPECT_TRUE(registry.manage<Counter>(1));
  EXPECT_FALSE(registry.manage<Counter>(2));
  EXPECT_TRUE(registry.manage<Name>(Name{"n"}));
  ASSERT_NE(registry.try_get<Counter>(), nullptr);
  EXPECT_EQ(registry.try_get<Counter>()->value, 1);
  EXPECT_EQ(registry.try_get<Name>()->text, "n");
}

TEST(FrameworkState, ConcurrentRegistrationsKeepOneValue) {
  StateRegistry registry;
  // Ints rather than bools: a vector<bool> packs its elements into shared words, so threads
  // writing neighbouring ones would race.
  std::vector<int> won(16, 0);
  {
    // The inner scope joins every thread before `won` is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back(
          [&, i] { won[static_cast<std::size_t>(i)] = registry.manage<Counter>(i); });
    }
  }
  EXPECT_EQ(std::count(won.begin(), won.end(), 1), 1);
  // Thread i registers Counter(i), so the index of the one success is also the value that must
  // have stayed.
  const int winner = static_cast<int>(std::find(won.begin(), won.end(), 1) - won.begin());
  EXPECT_EQ(registry.try_get<Counter>()->value, winner);
}

TEST(FrameworkState, AppSharesOneRegistryWithHandlers) {
  Builder builder;
  builder.setup([](App& app) -> std::expected<void, std::string> {
    app.manage<Counter>(41);
    return {};
  });
  builder.invoke_handler([](Invoke& call) {
    Counter* counter = call.app.try_state<Counter>();
    call.responder.resolve(std::to_string(++counter->value));
    return true;
  });
  auto test = testing::start(std::move(builder), testing::make_context({"bump"}));
  EXPECT_EQ(test.call("bump"), testing::resolved(42));
  EXPECT_EQ(test.app().try_state<Counter>()->value, 42);
}

}  // namespace
}  // namespace framework
