// Tests of the command channel: the authority first, then the framework's or the program's
// handler, and exactly one answer per call whatever the handler does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using testing::rejected;
using testing::resolved;
using testing::start;

// The program's commands for these tests; records every call that reached it.
struct Handler {
  std::mutex mutex;
  std::vector<std::string> seen;        // guarded by mutex
  std::optional<InvokeResponder> held;  // guarded by mutex; a call kept for a later answer
  std::vector<std::string> acl;         // guarded by mutex
  std::string webview;                  // guarded by mutex
  std::optional<InvokeBody> body;       // guarded by mutex

  CommandHandler make() {
    // The callable keeps a pointer to this Handler, so the Handler has to outlive the application
    // it is given to.
    return [this](Invoke& call) {
      {
        // The lock covers just the recording. The "later" branch takes the same mutex again, and
        // std::mutex is not recursive, so holding it across the branches would deadlock there.
        std::lock_guard lock(mutex);
        // Recorded before the name is looked at, so calls() also counts a call the handler then
        // declines or throws on.
        seen.push_back(call.command);
        acl = call.acl;
        webview = call.webview.label + "/" + call.webview.window_label;
        body = call.body;
      }
      const std::string& name = call.command;
      if (name == "echo") {
        // get_if gives null when the body holds raw bytes. The answer is JSON text in both
        // branches, which is why the word bytes carries its own quotes.
        const auto* json = std::get_if<nlohmann::json>(&call.body);
        call.responder.resolve(json ? json->dump() : "\"bytes\"");
      } else if (name == "throws") {
        throw std::runtime_error("disk on fire");
      } else if (name == "throws_int") {
        // An int has no what() to pass on, so the expected rejection names the command instead:
        // "command throws_int failed".
        throw 7;
      } else if (name == "drops") {
        // Claims the call and never answers it.
      } else if (name == "twice") {
        // The page must get the first answer alone; the test expects 1 and an answer count of one.
        call.responder.resolve("1");
        call.responder.resolve("2");
        call.responder.reject("3");
      } else if (name == "later") {
        std::lock_guard lock(mutex);
        // The copy keeps the call open after the handler returns. In "drops" no copy remains, and
        // the call is rejected as not answered.
        held = call.responder;
      } else if (name == "async") {
        // The closure owns a copy of the responder, so the worker can answer after this handler
        // has returned and its call reference is gone.
        call.app.spawn([responder = call.responder] { responder.resolve("\"from a worker\""); });
      } else if (name == "answers_then_false") {
        // False normally ends in "not found", but an answer already given stands, so the page sees
        // true.
        call.responder.resolve("true");
        return false;
      } else {
        return false;
      }
      return true;
    };
  }
  std::size_t calls() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// "missing" is granted so that it passes the authority and fails at the handler instead. "secret"
// and "plugin:app|version" are left out because the refusal test needs commands without a grant.
const std::vector<std::string> kGranted = {"echo",   "throws", "throws_int", "drops",
                                           "twice",  "later",  "async",      "answers_then_false",
                                           "missing"};

struct FrameworkChannel : ::testing::Test {
  // Must stay declared before test, whose initializer calls handler.make(). Members are destroyed
  // in reverse order, so the application goes before the Handler its callback points to.
  Handler handler;
  testing::TestApp test = [this] {
    Builder builder;
    builder.invoke_handler(handler.make());
    return start(std::move(builder), testing::make_context(kGranted));
  }();
};

TEST_F(FrameworkChannel, AnswersEachOutcomeOnce) {
  struct Case {
    std::string command;
    InvokeAnswer answer;
  };
  const Case cases[] = {
      {"echo", resolved(nlohmann::json::object())},
      {"throws", rejected("disk on fire")},
      {"throws_int", rejected("command throws_int failed")},
      {"drops", rejected("command drops was not answered")},
      {"twice", resolved(1)},
      {"async", resolved("from a worker")},
      {"answers_then_false", resolved(true)},
      {"missing", rejected("Command missing not found")},
  };
  for (const auto& c : cases) {
    auto call = test.sim.start_invoke(test.page(), c.command);
    auto answer = test.sim.wait(call);
    ASSERT_TRUE(answer.has_value()) << c.command;
    EXPECT_EQ(*answer, c.answer) << c.command;
    // Gives a second answer, such as those "twice" attempts, time to arrive before the count is
    // read.
    test.sim.settle();
    EXPECT_EQ(call.answer_count(), 1U) << c.command;
  }
}

TEST_F(FrameworkChannel, RefusalComesBeforeTheHandler) {
  EXPECT_EQ(test.call("secret"), rejected("Command secret not allowed by ACL"));
  EXPECT_EQ(test.call("plugin:app|version"),
            rejected("Command plugin:app|version not allowed by ACL"));
  // The handler records a call before doing anything else, so zero proves that neither command got
  // as far as the handler.
  EXPECT_EQ(handler.calls(), 0U);
}

TEST_F(FrameworkChannel, CallIsJudgedByTheCallingDocumentsUrl) {
  // The same window on a remote page holds none of the local page's grants.
  ASSERT_TRUE(test.sim.load_page("main", "https://example.com/app").has_value());
  EXPECT_EQ(test.call("echo"), rejected("Command echo not allowed by ACL"));
  ASSERT_TRUE(test.sim.load_page("main", "app://localhost/index.html").has_value());
  EXPECT_EQ(test.call("echo"), resolved(nlohmann::json::object()));
  // The one call is the echo made after the return to the local page; the remote page's echo was
  // stopped earlier.
  EXPECT_EQ(handler.calls(), 1U);
}

TEST(FrameworkChannelBare, WithoutAHandlerEveryProgramCommandIsNotFound) {
  auto bare = start(Builder(), testing::make_context({"echo"}));
  EXPECT_EQ(bare.call("echo"), rejected("Command echo not found"));
}

TEST_F(FrameworkChannel, HandlerSeesTheCallAsThePageSentIt) {
  const nlohmann::json args = {{"name", "Ada"}, {"n", 3}};
  EXPECT_EQ(test.call("echo", args), resolved(args));
  std::lock_guard lock(handler.mutex);
  EXPECT_EQ(handler.acl, std::vector<std::string>{"test-default"});
  EXPECT_EQ(handler.webview, "main/main");
  ASSERT_TRUE(handler.body.has_value());
  EXPECT_EQ(std::get<nlohmann::json>(*handler.body), args);
}

TEST_F(FrameworkChannel, RawBytesReachTheHandlerUnchanged) {
  // Includes a zero byte and the values 254 and 255, which never occur in UTF-8, so handling the
  // body as a C string or as text would show up as a difference.
  const std::vector<std::uint8_t> bytes = {0, 1, 254, 255};
  EXPECT_EQ(test.call("echo", bytes), resolved("bytes"));
  std::lock_guard lock(handler.mutex);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*handler.body), bytes);
}

TEST_F(FrameworkChannel, ALaterAnswerFromAWorkerReachesThePage) {
  auto call = test.sim.start_invoke(test.page(), "later");
  ASSERT_TRUE(test.sim.pump_until([&] { return handler.calls() == 1; }));
  EXPECT_FALSE(call.answered());
  std::jthread worker([&] {
    std::lock_guard lock(handler.mutex);
    handler.held->resolve("\"done\"");
    // Drops the kept copy only after the answer has gone through it.
    handler.held.reset();
  });
  worker.join();
  EXPECT_EQ(test.sim.wait(call).value(), resolved("done"));
}

TEST_F(FrameworkChannel, AReplacedDocumentCanNeitherCallNorBeAnswered) {
  // Taken before the reload, since test.page() afterwards gives the new document.
  const auto old_page = test.page();
  auto call = test.sim.start_invoke(old_page, "later");
  ASSERT_TRUE(test.sim.pump_until([&] { return handler.calls() == 1; }));
  ASSERT_TRUE(test.sim.reload("main").has_value());
  EXPECT_TRUE(call.page_gone());
  {
    std::lock_guard lock(handler.mutex);
    handler.held->resolve("\"too late\"");
    handler.held.reset();
  }
  test.sim.settle();
  EXPECT_EQ(call.answer_count(), 0U);
  EXPECT_FALSE(test.sim.wait(call).has_value());

  auto from_old = test.sim.invoke(old_page, "echo");
  ASSERT_FALSE(from_old.has_value());
  // The one call is the earlier "later"; the echo sent from the old page never reached the
  // handler.
  EXPECT_EQ(handler.calls(), 1U);
}

}  // namespace
}  // namespace framework
