// Tests of events to pages: listeners registered by page calls, emit to all, emit_to one window,
// and listeners that end with their document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using nlohmann::json;
using testing::rejected;
using testing::resolved;

// Event calls from pages pass the same authority as other commands, so without these grants they
// would be refused.
const std::vector<std::string> kEventCommands = {"plugin:event|listen", "plugin:event|unlisten",
                                                 "plugin:event|emit", "plugin:event|emit_to"};

// Two windows, "main" and "hub", both allowed the event commands.
struct FrameworkEvents : ::testing::Test {
  testing::TestApp test = [] {
    // The label list grants the commands to both windows; the hub window itself is added to the
    // configuration on the next line.
    Context context = testing::make_context(kEventCommands, {"main", "hub"});
    context.config.windows.push_back(testing::window_config("hub", "hub.html"));
    return testing::start(Builder(), std::move(context));
  }();

  std::uint64_t listen(std::string_view label, std::string_view event, std::uint64_t handler,
                       json target = {{"kind", "Any"}}) {
    // The answer is the new listener's id, which unlisten later takes as eventId.
    auto answer = test.call("plugin:event|listen",
                            {{"event", event}, {"target", target}, {"handler", handler}}, label);
    // Not an ASSERT, because those return without a value and this function has to return the id.
    EXPECT_TRUE(answer.ok) << answer.json;
    return json::parse(answer.json).get<std::uint64_t>();
  }

  // Event name and payload pairs a window's current page received.
  std::vector<std::pair<std::string, json>> received(std::string_view label) {
    // Lets queued events arrive first. The page is looked up by label at this moment, so events
    // that went to a replaced document are not included.
    test.sim.settle();
    std::vector<std::pair<std::string, json>> out;
    for (const auto& e : test.sim.events(test.page(label))) out.emplace_back(e.event, e.payload);
    return out;
  }
  using Received = std::vector<std::pair<std::string, json>>;
};

TEST_F(FrameworkEvents, EmitReachesEveryListenerAndEmitToOnlyThatWindow) {
  listen("main", "ping", 1);
  // Whatever target a listener names, routing follows the window its page is in.
  listen("hub", "ping", 2, {{"kind", "WebviewWindow"}, {"label", "main"}});
  // Traced through: payload 1 goes to both windows, 2 only to main and 3 only to hub. "other" has
  // no listener and appears nowhere.
  ASSERT_TRUE(test.app().emit("ping", 1).has_value());
  ASSERT_TRUE(test.app().emit_to("main", "ping", 2).has_value());
  ASSERT_TRUE(test.app().emit_to("hub", "ping", 3).has_value());
  ASSERT_TRUE(test.app().emit("other", 4).has_value());
  EXPECT_EQ(received("main"), (Received{{"ping", 1}, {"ping", 2}}));
  EXPECT_EQ(received("hub"), (Received{{"ping", 1}, {"ping", 3}}));
}

TEST_F(FrameworkEvents, DeliveryCarriesTheListenersIdAndHandler) {
  // The id is given out by the framework, while 77 is the number the page chose for its handler.
  // Each delivery must carry both, unmixed.
  const auto id = listen("main", "ping", 77);
  ASSERT_TRUE(test.app().emit("ping", json{{"a", 1}}).has_value());
  test.sim.settle();
  const auto events = test.sim.events(test.page("main"));
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].event_id, id);
  EXPECT_EQ(events[0].handler, 77U);
  EXPECT_EQ(events[0].payload, (json{{"a", 1}}));
}

TEST_F(FrameworkEvents, APayloadKeepsTheOrderItsMembersWereWrittenIn) {
  listen("main", "state", 1);
  // A plain nlohmann::json sorts its keys and would put channel before status. The ordered type
  // keeps the written order, and the check compares the dumped text because that is where the
  // order shows.
  ASSERT_TRUE(test.app()
                  .emit("state", nlohmann::ordered_json{{"status", "idle"}, {"channel", "stable"}})
                  .has_value());
  test.sim.settle();
  const auto events = test.sim.events(test.page("main"));
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload.dump(), R"({"status":"idle","channel":"stable"})");
}

TEST_F(FrameworkEvents, UnlistenStopsDeliveryOfThatListenerOnly) {
  const auto first = listen("main", "ping", 1);
  listen("main", "ping", 2);
  EXPECT_EQ(test.call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", first}}),
            resolved(nullptr));
  ASSERT_TRUE(test.app().emit("ping", 0).has_value());
  test.sim.settle();
  const auto events = test.sim.events(test.page("main"));
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].handler, 2U);
}

TEST_F(FrameworkEvents, APageCannotRemoveAnotherWindowsListener) {
  const auto hubs = listen("hub", "ping", 1);
  // The id is valid but belongs to hub. The answer is not checked; what counts is that hub still
  // gets the event afterwards.
  test.call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", hubs}}, "main");
  ASSERT_TRUE(test.app().emit("ping", 0).has_value());
  EXPECT_EQ(received("hub").size(), 1U);
}

TEST_F(FrameworkEvents, ListenersEndWithTheirDocument) {
  struct Case {
    std::string_view how;
    std::function<void(const testing::TestApp&)> replace;
  };
  const Case cases[] = {
      {"reload", [](const testing::TestApp& t) { ASSERT_TRUE(t.sim.reload("main")); }},
      {"page navigation",
       [](const testing::TestApp& t) {
         ASSERT_TRUE(t.sim.load_page("main", "app://localhost/other.html"));
       }},
      {"program navigation",
       [](const testing::TestApp& t) {
         ASSERT_TRUE(t.app().get_window("main")->navigate(testing::url("app://localhost/x.html")));
       }},
  };
  for (const auto& c : cases) {
    listen("main", "ping", 1);
    // Hub is never replaced, so its listeners add up: by the third round it has three and receives
    // the event three times. The check below therefore reads the last event, and the payload names
    // the round it came from.
    listen("hub", "ping", 2);
    const auto old_page = test.page("main");
    c.replace(test);
    // A failed ASSERT inside replace leaves only that lambda, not this test, so this check also
    // stops a round whose page was not replaced.
    ASSERT_NE(test.page("main"), old_page) << c.how;
    ASSERT_TRUE(test.app().emit("ping", c.how).has_value());
    test.sim.settle();
    // Neither document may get the event: the new one has not called listen, and the old one's
    // listener ended with it.
    EXPECT_TRUE(test.sim.events(test.page("main")).empty()) << c.how;
    EXPECT_TRUE(test.sim.events(old_page).empty()) << c.how;
    EXPECT_EQ(test.sim.events(test.page("hub")).back().payload, c.how);
  }
}

TEST_F(FrameworkEvents, PagesEmitThroughTheChannel) {
  listen("main", "chat", 1);
  listen("hub", "chat", 2);
  // The sender is not left out: hub emits and also receives "all" itself.
  EXPECT_EQ(test.call("plugin:event|emit", {{"event", "chat"}, {"payload", "all"}}, "hub"),
            resolved(nullptr));
  EXPECT_EQ(test.call("plugin:event|emit_to",
                      {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}},
                       {"event", "chat"},
                       {"payload", "object target"}},
                      "hub"),
            resolved(nullptr));
  // The target may be a bare label as well as an object. With no window named, this call comes
  // from main, yet only hub receives the event.
  EXPECT_EQ(test.call("plugin:event|emit_to",
                      {{"target", "hub"}, {"event", "chat"}, {"payload", "label target"}}),
            resolved(nullptr));
  EXPECT_EQ(received("main"), (Received{{"chat", "all"}, {"chat", "object target"}}));
  EXPECT_EQ(received("hub"), (Received{{"chat", "all"}, {"chat", "label target"}}));
}

TEST_F(FrameworkEvents, BadEventNamesAndArgumentsAreRefused) {
  EXPECT_FALSE(test.app().emit("", 0).has_value());
  // The program gets the bare message. When a page makes the same mistake, it is wrapped with the
  // argument and the command's short name, as in the listen case below.
  EXPECT_EQ(test.app().emit("has space", 0).error().message, "invalid event name `has space`");
  EXPECT_FALSE(test.app().emit_to("main", "bad!", 0).has_value());
  EXPECT_EQ(
      test.call("plugin:event|listen", {{"event", "x"}, {"handler", -1}}),
      rejected("invalid args `handler` for command `listen`: expected a non-negative integer"));
  EXPECT_EQ(test.call("plugin:event|listen", {{"event", "a b"}, {"handler", 1}}),
            rejected("invalid args `event` for command `listen`: invalid event name `a b`"));
  EXPECT_EQ(test.call("plugin:event|emit_to", {{"event", "x"}, {"target", 3}}),
            rejected("invalid args `target` for command `emit_to`: expected a window label"));
}

TEST_F(FrameworkEvents, EmitFromAWorkerIsDeliveredOnTheMainThread) {
  listen("main", "tick", 1);
  // The app handle is captured by value, so the task does not refer back to the test's own. The
  // result is discarded because the delivery itself is checked.
  test.app().spawn([app = test.app()] { (void)app.emit("tick", "from worker"); });
  ASSERT_TRUE(test.sim.pump_until([&] { return !test.sim.events(test.page("main")).empty(); }));
  EXPECT_EQ(received("main"), (Received{{"tick", "from worker"}}));
}

// An answer given on the main thread goes to the page at once only when nothing queued before it
// is still waiting: an event emitted before the answer reaches the page first.
TEST(FrameworkEventOrder, AnEventEmittedBeforeTheAnswerReachesThePageFirst) {
  Builder builder;
  builder.invoke_handler([](Invoke& call) {
    // Leaves other commands unclaimed, so this handler answers nothing but its own.
    if (call.command != "emits_then_answers") return false;
    (void)call.app.emit("ping", 1);
    call.responder.resolve("true");
    return true;
  });
  // The test's own command needs a grant next to the event commands, or the authority would refuse
  // it before the handler runs.
  std::vector<std::string> commands = kEventCommands;
  commands.emplace_back("emits_then_answers");
  testing::TestApp test = testing::start(std::move(builder), testing::make_context(commands));
  ASSERT_EQ(
      test.call("plugin:event|listen",
                {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", std::uint64_t{1}}}),
      resolved(1));
  const auto page = test.page();
  // Started without waiting, because a call that waits for its answer would hide which of the two
  // came first.
  const auto call = test.sim.start_invoke(page, "emits_then_answers", json::object());
  // Pumps one step at a time and looks at the events right after the step that brought the answer.
  // An answer that jumped the queue would show here with no event yet delivered. The limit of ten
  // steps keeps a lost answer from looping forever.
  for (int step = 0; step < 10 && !call.answered(); ++step) {
    test.application->pump();
    if (call.answered()) {
      EXPECT_EQ(test.sim.events(page).size(), 1U) << "the answer overtook the event";
    }
  }
  // Without an answer the check inside the loop would never have run, so the test must fail here
  // instead of passing unchecked.
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(call.answer(), resolved(true));
}

}  // namespace
}  // namespace framework
