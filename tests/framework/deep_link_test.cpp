// The deep-link component: which command lines it records and announces and what its listeners
// hear (the desktop entry that makes the program the handler of its schemes: deep_link_posix_test;
// the Windows registration: tests/windows/platform/scheme_registration_test).
#include "framework/deep_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/detail/backend.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using testing::make_context;
using testing::start;

// Sets up one scheme, brambleton, and grants the pages no commands; these tests drive the
// component from the program's side.
Context deep_link_context() {
  Context context = make_context({});
  context.config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"brambleton"}}}}}}};
  return context;
}

// The arguments stand for the command line of the launch, with the program's name first. Passing
// false leaves the component out, and deep_link() is then null.
Builder launched(std::vector<std::string> args, bool with_component = true) {
  Builder builder;
  if (with_component) builder.deep_link();
  builder.args(std::move(args));
  return builder;
}

// Nothing recorded and an empty list both come out empty here, so a test that must tell them apart
// checks has_value() itself.
std::vector<std::string> hrefs(const std::optional<std::vector<support::Url>>& urls) {
  std::vector<std::string> out;
  if (urls) {
    for (const auto& url : *urls) out.push_back(url.href());
  }
  return out;
}

TEST(DeepLinkComponent, ALaunchWithExactlyOneUrlOfTheSchemeIsRecordedAndAnnounced) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> announced;  // the one payload's URLs, if any
  };
  // The expected text is the parsed URL's href, not the argument as typed: the scheme is
  // lowercased and the space becomes %20. Two URLs of the scheme count as none rather than as the
  // first one.
  const Case cases[] = {
      {{"prog", "brambleton://open/x"}, {"brambleton://open/x"}},
      {{"prog", "BRAMBLETON://open/x"}, {"brambleton://open/x"}},
      {{"prog", "brambleton://open/a b"}, {"brambleton://open/a%20b"}},
      {{"prog"}, {}},
      {{"prog", "brambleton://a", "brambleton://b"}, {}},
      {{"prog", "https://example.com/"}, {}},
      {{"prog", "not a url"}, {}},
      {{"prog", "brambleton://\xff"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // The last case has no arguments at all, so args[1] may be read only after the size check.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "<no argument>");
    // Each case gets a new application launched without a URL, so what current_urls() returns can
    // come only from the handle_cli call below.
    auto test = start(launched({"prog"}), deep_link_context());
    DeepLink* component = test.app().deep_link();
    ASSERT_NE(component, nullptr);
    std::vector<std::string> payloads;
    component->on_open_urls([&](const std::string& payload) { payloads.push_back(payload); });

    component->handle_cli(c.args);
    EXPECT_EQ(hrefs(component->current_urls().value()), c.announced);
    if (c.announced.empty()) {
      EXPECT_TRUE(payloads.empty());
    } else {
      EXPECT_EQ(payloads, std::vector<std::string>{nlohmann::json(c.announced).dump()});
    }
  }
}

TEST(DeepLinkComponent, TheLaunchsOwnUrlIsRecordedBeforeAnyoneListens) {
  // No handle_cli call follows: the URL is picked up from the launch arguments during start.
  auto test = start(launched({"prog", "brambleton://open/x"}), deep_link_context());
  EXPECT_EQ(hrefs(test.app().deep_link()->current_urls().value()),
            std::vector<std::string>{"brambleton://open/x"});

  auto plain = start(launched({"prog"}), deep_link_context());
  EXPECT_FALSE(plain.app().deep_link()->current_urls().value().has_value());

  auto without = start(launched({"prog", "brambleton://x"}, false), deep_link_context());
  EXPECT_EQ(without.app().deep_link(), nullptr);
}

TEST(DeepLinkComponent, AListenerMayAskForTheCurrentUrls) {
  auto test = start(launched({"prog"}), deep_link_context());
  DeepLink* component = test.app().deep_link();
  std::vector<std::string> seen;
  // Calls back into the component while it is announcing. That works only if the URLs are recorded
  // before the listeners run and no non-recursive lock that current_urls() needs is held
  // meanwhile.
  component->on_open_urls(
      [&](const std::string&) { seen = hrefs(component->current_urls().value()); });
  component->handle_cli(std::vector<std::string>{"prog", "brambleton://x"});
  EXPECT_EQ(seen, std::vector<std::string>{"brambleton://x"});
}

TEST(DeepLinkComponent, RegistrationGoesThroughTheBackend) {
  auto test = start(launched({"prog"}), deep_link_context());
  // Empties the log so that the exact comparison below sees nothing from start-up.
  test.sim.clear_call_log();
  EXPECT_TRUE(test.app().deep_link()->register_schemes().has_value());
  EXPECT_EQ(test.sim.call_log(), std::vector<std::string>{"register_url_schemes brambleton"});
  // The fault is keyed by the operation and its argument, the same two words the log line above
  // shows. Its text must come back to the caller unchanged.
  test.sim.inject_fault("register_url_schemes", "brambleton", "no desktop");
  EXPECT_EQ(test.app().deep_link()->register_schemes().error().message, "no desktop");
}

}  // namespace
}  // namespace framework
