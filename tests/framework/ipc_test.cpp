// Tests of the one-shot responder: one answer per call, whatever the copies and threads do.
#include "framework/ipc.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using testing::rejected;

// Collects what reaches the page.
struct Page {
  std::mutex mutex;
  std::vector<InvokeAnswer> answers;  // guarded by mutex
  // The sink keeps a raw pointer to this page, so the page must outlive each responder copy. The
  // tests declare it outside the block that holds the responders.
  InvokeResponder::Sink sink() {
    return [this](InvokeAnswer answer) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    };
  }
};

TEST(FrameworkResponder, FirstAnswerWinsAcrossCopies) {
  Page page;
  {
    // The inner block destroys both copies before the count is checked, so a second answer sent on
    // destruction would show up as well.
    InvokeResponder responder("greet", page.sink());
    InvokeResponder copy = responder;
    EXPECT_FALSE(copy.answered());
    responder.resolve(R"({"hello":"world"})");
    EXPECT_TRUE(copy.answered());
    copy.reject("too late");
    copy.answer(InvokeAnswer{.ok = true, .json = "1"});
  }
  ASSERT_EQ(page.answers.size(), 1U);
  EXPECT_EQ(page.answers[0], (InvokeAnswer{.ok = true, .json = R"({"hello":"world"})"}));
}

TEST(FrameworkResponder, LastCopyDroppedUnansweredRejects) {
  Page page;
  {
    InvokeResponder responder("greet", page.sink());
    InvokeResponder copy = responder;
    { InvokeResponder another = copy; }
    EXPECT_TRUE(page.answers.empty()) << "a copy still holds the call";
  }
  ASSERT_EQ(page.answers.size(), 1U);
  // rejected() dumps the reason as JSON, so the expected text includes the surrounding quotes.
  EXPECT_EQ(page.answers[0], rejected("command greet was not answered"));
}

TEST(FrameworkResponder, RejectSendsTheReasonAsJson) {
  struct Case {
    nlohmann::json reason;
    std::string json;
  };
  const Case cases[] = {
      {"Command x not found", R"("Command x not found")"},
      {nlohmann::json{{"code", "E"}, {"n", 1}}, R"({"code":"E","n":1})"},
      {nullptr, "null"},
      {"quote \" and \\", R"("quote \" and \\")"},
  };
  for (const auto& c : cases) {
    Page page;
    // The temporary responder dies at the end of this statement, so the count below also shows
    // that dropping an answered call adds no rejection.
    InvokeResponder("cmd", page.sink()).reject(c.reason);
    ASSERT_EQ(page.answers.size(), 1U);
    EXPECT_EQ(page.answers[0], (InvokeAnswer{.ok = false, .json = c.json}));
  }
}

TEST(FrameworkResponder, RacingAnswersDeliverExactlyOne) {
  for (int round = 0; round < 50; ++round) {
    Page page;
    {
      InvokeResponder responder("race", page.sink());
      // Declared after the responder, so destroyed first: the jthreads join at the end of the
      // block, and all eight attempts are over before the answers are counted.
      std::vector<std::jthread> threads;
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([responder, i] { responder.resolve(std::to_string(i)); });
      }
    }
    std::lock_guard lock(page.mutex);
    ASSERT_EQ(page.answers.size(), 1U);
    // Which thread wins is open, so only the kind is checked; a rejection from a dropped copy
    // would have ok false.
    EXPECT_TRUE(page.answers[0].ok);
  }
}

}  // namespace
}  // namespace framework
