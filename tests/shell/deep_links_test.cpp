// Deep links reaching the pages: the first launch's own (once, 500 ms after setup, without
// repeats), a later launch's (at once), the deep-link component's events, and the window steps
// that follow each. Virtual time; the delivery thread is real.
#include "shell/deep_links.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/fixtures/launched_app.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using fixtures::Launch;
using fixtures::LaunchedApp;

// Builds the payloads a page should have received, one object with a single url key per link.
// Comparing whole vectors checks number, order and keys together, and an empty list demands that
// no event came.
std::vector<nlohmann::json> links(const std::vector<std::string>& urls) {
  std::vector<nlohmann::json> out;
  for (const auto& url : urls) out.push_back({{"url", url}});
  return out;
}

// Counts the log entries equal to the whole line, so "set_focus main" does not match the same step
// on another window.
std::size_t count(const std::vector<std::string>& log, std::string_view line) {
  return static_cast<std::size_t>(std::ranges::count(log, line));
}

// Each link ends in one focus of the main window, so the number of focus entries in the call log
// tells when the real thread has handed over its last link.
TEST(StartupDeepLinks, ArriveOnce500MillisecondsAfterSetupWithoutRepeats) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      // Found by the argument scan and recorded by the component: the same text, once.
      {"one link", {"prog", "brambleton://open/x"}, {"brambleton://open/x"}},
      {"repeats",
       {"prog", "brambleton://a", "brambleton://b", "brambleton://a"},
       {"brambleton://a", "brambleton://b"}},
      // The raw text, then the parser's form: repeats are removed by exact text only.
      {"space",
       {"prog", "brambleton://open/a b"},
       {"brambleton://open/a b", "brambleton://open/a%20b"}},
      // Missed by the case-sensitive scan, recorded by the component in its parsed form.
      {"capitals", {"prog", "BRAMBLETON://open/x"}, {"brambleton://open/x"}},
      {"program path", {"brambleton://from-argv0"}, {"brambleton://from-argv0"}},
      {"prefix alone", {"prog", "brambleton://"}, {"brambleton://"}},
      // Not a link to the scan; a URL of the scheme to the component.
      {"no slashes", {"prog", "brambleton:/x"}, {"brambleton:/x"}},
      {"not UTF-8 skipped", {"prog", "brambleton://\xff", "brambleton://ok"}, {"brambleton://ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchedApp app(Launch{.args = c.args});
    ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
    app.listen("main", kDeepLinkEvent);
    // Hidden beforehand, so that finding the window visible at the end proves the delivery showed
    // it.
    ASSERT_TRUE(app.app().get_window("main")->hide().has_value());
    // The thread has to be asleep before virtual time moves. Time advanced earlier would not count
    // towards its wait, and the 499 ms and 500 ms checks would then depend on thread scheduling.
    ASSERT_TRUE(app.sim().pump_until([&] { return app.sim().sleeping_tasks() == 1; }));

    // 499 ms here and 1 ms below make exactly 500, so a delivery that comes a millisecond early or
    // late fails.
    ASSERT_TRUE(app.sim().advance(499ms).has_value());
    EXPECT_TRUE(app.received("main", kDeepLinkEvent).empty());

    ASSERT_TRUE(app.sim().advance(1ms).has_value());
    // The thread's last step is the focus after the last link.
    ASSERT_TRUE(app.sim().pump_until(
        [&] { return count(app.sim().call_log(), "set_focus main") == c.delivered.size(); }));
    // The focus entry shows that the thread has finished its steps; settling lets pending work
    // reach the page before its events are read.
    app.sim().settle();
    EXPECT_EQ(app.received("main", kDeepLinkEvent), links(c.delivered));
    EXPECT_TRUE(app.sim().window("main")->visible);
    EXPECT_TRUE(app.sim().window("main")->focused);

    // Nothing comes again.
    ASSERT_TRUE(app.sim().advance(10s).has_value());
    EXPECT_EQ(app.received("main", kDeepLinkEvent).size(), c.delivered.size());
  }
}

TEST(StartupDeepLinks, ALaunchWithoutLinksStartsNoThread) {
  // A flag and links of another scheme count as no link at all.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"prog"}, {"prog", "--flag", "https://example.com/"}, {"prog", "https://x.test/"}}) {
    LaunchedApp app(Launch{.args = args});
    ASSERT_TRUE(app.setup_result().has_value());
    app.listen("main", kDeepLinkEvent);
    EXPECT_EQ(app.sim().sleeping_tasks(), 0U);
    // One second is twice the startup delay, so a delivery on the usual schedule would show up
    // here.
    ASSERT_TRUE(app.sim().advance(1s).has_value());
    EXPECT_TRUE(app.received("main", kDeepLinkEvent).empty());
  }
}

TEST(StartupDeepLinks, AnApplicationEndingFirstEndsTheWait) {
  // Held by pointer so that the test can choose the moment of destruction.
  auto app = std::make_unique<LaunchedApp>(Launch{.args = {"prog", "brambleton://x"}});
  // Waits for the thread to be asleep, since destroying the application earlier might not exercise
  // an interrupted wait.
  ASSERT_TRUE(app->sim().pump_until([&] { return app->sim().sleeping_tasks() == 1; }));
  app.reset();  // joins the sleeping thread without any time passing
}

// A link is taken only when it is the single argument after the program name: two links deliver
// nothing. The window comes forward in every case, with or without a link.
TEST(LaterLaunch, HandsItsLinkOverAtOnceAndBringsTheMainWindowForward) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {"one link", {"prog", "brambleton://open/x"}, {"brambleton://open/x"}},
      {"parsed form", {"prog", "BRAMBLETON://open/a b"}, {"brambleton://open/a%20b"}},
      {"no arguments", {"prog"}, {}},
      {"two links", {"prog", "brambleton://a", "brambleton://b"}, {}},
      {"not a link", {"prog", "--minimized"}, {}},
      {"not UTF-8", {"prog", "brambleton://\xff"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchedApp app;
    app.listen("main", kDeepLinkEvent);
    // Minimized and hidden, so that both states have to be undone by the later launch.
    ASSERT_TRUE(app.app().get_window("main")->minimize().has_value());
    ASSERT_TRUE(app.app().get_window("main")->hide().has_value());
    // No time is advanced and nothing is settled before the events are read, which is what "at
    // once" means here.
    app.sim().second_instance(c.args, "/somewhere");
    EXPECT_EQ(app.received("main", kDeepLinkEvent), links(c.delivered));
    auto main = app.sim().window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
  }
}

// One bad element drops the whole list, good links included. Repeats stay, unlike at startup, and
// a URL of another scheme is forwarded too, in its parsed form.
TEST(DeepLinkEvents, OnlyAListOfUrlsIsForwardedAndThenAllOfIt) {
  struct Case {
    std::string payload;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {R"(["brambleton://a","brambleton://a"])", {"brambleton://a", "brambleton://a"}},
      {R"(["brambleton://open/a b","https://x.test"])",
       {"brambleton://open/a%20b", "https://x.test/"}},
      {R"(["brambleton://a b"])", {}},  // a space in the host: not a URL
      {R"([])", {}},
      {R"(["brambleton://ok","not a url"])", {}},
      {R"(["brambleton://ok",5])", {}},
      {R"("brambleton://ok")", {}},
      {R"({"url":"brambleton://ok"})", {}},
      {R"(["brambleton://ok")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    LaunchedApp app;
    app.listen("main", kDeepLinkEvent);
    on_deep_link_urls(app.app(), c.payload);
    app.sim().settle();
    EXPECT_EQ(app.received("main", kDeepLinkEvent), links(c.delivered));
  }
}

// The link goes to the page first in importance: failing window steps neither hold back the event
// nor stop the steps after them.
TEST(ForwardDeepLink, GoesOnPastEveryFailureAndNeverNavigates) {
  LaunchedApp app;
  app.listen("main", kDeepLinkEvent);
  app.sim().inject_fault("show", "main", "cannot show");
  app.sim().inject_fault("unminimize", "main", "cannot restore");
  // Drops the entries setup left behind, so the comparison below can demand the complete list of
  // steps.
  app.sim().clear_call_log();
  forward_deep_link(app.app(), "brambleton://x");
  app.sim().settle();
  EXPECT_EQ(app.received("main", kDeepLinkEvent), links({"brambleton://x"}));
  // Both failing steps are logged as tried, in this order, and an extra entry such as a navigation
  // would break the equality.
  EXPECT_EQ(app.sim().call_log(),
            (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));
}

TEST(ForwardDeepLink, WithoutAMainWindowThePagesStillHearIt) {
  LaunchedApp app;
  framework::WindowConfig config;
  config.label = "hub";
  config.url = {framework::WebviewUrl::Kind::external,
                "https://app.example.test/dashboard/hub-window"};
  ASSERT_TRUE(framework::WebviewWindowBuilder(app.app(), config).build().has_value());
  app.listen("hub", kDeepLinkEvent);
  ASSERT_TRUE(app.app().get_window("main")->destroy().has_value());
  // The main window has to be gone before the link is forwarded, so its destruction is settled
  // first.
  app.sim().settle();
  forward_deep_link(app.app(), "brambleton://x");
  app.sim().settle();
  EXPECT_EQ(app.received("hub", kDeepLinkEvent), links({"brambleton://x"}));
}

// The fault makes registering the scheme fail during setup, and setup must still report success.
TEST(DeepLinkScheme, AFailedRegistrationIsNoReasonToStop) {
  LaunchedApp app(
      Launch{.faults = {{"register_url_schemes", "brambleton", "no desktop database"}}});
  EXPECT_TRUE(app.setup_result().has_value());
}

}  // namespace
}  // namespace shell
