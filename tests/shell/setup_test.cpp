// The setup step: what exists after it, in which order it was made, and how it fails.
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include "page_calls/page_bridge.hpp"
#include "page_calls/web_url.hpp"
#include "tests/fixtures/headless_app.hpp"

namespace shell {
namespace {

using fixtures::HeadlessApp;

TEST(Setup, GrantsTheWebAppThenOpensTheMainWindowOnTheStartPage) {
  HeadlessApp app;
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();

  // The order of what setup made, as the framework saw it. Steps of services that are not in
  // this build yet have no entry; each takes its place here when it lands.
  EXPECT_EQ(
      app.sim().call_log(),
      (std::vector<std::string>{
          "register_url_schemes brambleton", "create main " + std::string(fixtures::kDashboardUrl),
          "create_menu_item open", "create_menu_item quit", "create_menu_item update",
          "create_menu open,update,quit", "create_tray main"}));

  auto main = app.sim().window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->url, fixtures::kDashboardUrl);
  EXPECT_EQ(main->title, "Brambleton");
  EXPECT_EQ(main->size, (framework::PhysicalSize{1280, 840}));
  // The opener's and the dialog component's page scripts come first, then the page bridge.
  const auto scripts = app.sim().init_scripts(*app.sim().page("main"));
  ASSERT_EQ(scripts.size(), 3U);
  EXPECT_EQ(scripts.back(), page_calls::kPageBridgeScript);

  // The four capabilities were in place before the window: its first page call is granted.
  EXPECT_TRUE(app.call("main", "desktop_info").resolved);
}

TEST(Setup, FailsWithTheWebBaseUrlTextBeforeAnyWindowExists) {
  struct Case {
    std::optional<std::string> base;
    std::string_view error;
  };
  const Case cases[] = {
      {std::string("http://localhost:3000"), page_calls::kHttpsRequired},
      {std::string("  "), "relative URL without a base"},
      {std::string("https://user@app.example.test"), page_calls::kHttpsRequired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.base);
    HeadlessApp app(c.base);
    ASSERT_FALSE(app.setup_result().has_value());
    EXPECT_EQ(app.setup_result().error(), c.error);
    EXPECT_FALSE(app.sim().window("main").has_value());
    EXPECT_EQ(app.app().authority().grant_count(), 112u);  // the compiled grants only
    // The deep-link listener and the scheme's registration came before; no tray came after.
    EXPECT_EQ(app.sim().call_log(), std::vector<std::string>{"register_url_schemes brambleton"});
    EXPECT_FALSE(app.sim().tray("main").has_value());
  }
}

TEST(Setup, AWindowCreationFailureEndsSetupWithTheFrameworkText) {
  framework::headless::Simulator sim;
  sim.inject_fault("create", "main", "the window system refused");
  fixtures::ScopedEnv env(page_calls::kWebBaseUrlVariable, std::string(fixtures::kTestOrigin));
  auto application =
      shell::make_builder().build(context::create_app_context().value(), sim.backend()).value();
  auto result = application->setup();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the window system refused");
}

}  // namespace
}  // namespace shell
