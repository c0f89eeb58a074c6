// Caller checks: one table of windows and pages against the four checks.
#include "page_calls/access.hpp"

#include <gtest/gtest.h>

#include "tests/fixtures/headless_app.hpp"

namespace page_calls {
namespace {

using fixtures::HeadlessApp;

constexpr std::string_view kOk = "ok";
constexpr auto kDenied = kDesktopAccessDenied;

TEST(CallerChecks, AdmitOnlyTheirWindowsOnTheirPages) {
  HeadlessApp app;
  ASSERT_TRUE(app.setup_result().has_value());
  struct Case {
    std::string_view label;
    std::string_view url;
    std::string_view strict, lenient, hub, preview;
  };
  const Case cases[] = {
      {"main", "https://app.example.test/dashboard", kOk, kOk, kOk, kPreviewAccessDenied},
      {"main", "https://app.example.test/dashboard/", kOk, kOk, kOk, kPreviewAccessDenied},
      {"main", "https://app.example.test/dashboard/chat/x?q=1#f", kOk, kOk, kOk,
       kPreviewAccessDenied},
      {"main", "https://app.example.test:443/dashboard/chat", kOk, kOk, kOk, kPreviewAccessDenied},
      {"main", "https://app.example.test/dashboard/hub-window", kOk, kOk, kOk,
       kPreviewAccessDenied},
      {"main", "https://app.example.test/auth", kDenied, kOk, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "https://app.example.test/auth/callback", kDenied, kOk, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "https://app.example.test/authority", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "https://app.example.test/dashboards", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "https://app.example.test/", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "https://user@app.example.test/dashboard", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "https://u:p@app.example.test/dashboard", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "http://app.example.test/dashboard", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "https://app.example.test:8443/dashboard", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "https://other.example.test/dashboard", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"main", "app://localhost/index.html", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"hub", "https://app.example.test/dashboard/hub-window?x=1#y", kDenied, kDenied, kOk,
       kPreviewAccessDenied},
      {"hub", "https://app.example.test/dashboard/hub-window/", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"hub", "https://app.example.test/dashboard/Hub-window", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"hub", "https://app.example.test/dashboard/chat", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"preview", "https://app.example.test/dashboard/preview-window?id=a", kDenied, kDenied,
       kHubAccessDenied, kOk},
      {"preview", "https://app.example.test/dashboard/preview-window/", kDenied, kDenied,
       kHubAccessDenied, kPreviewAccessDenied},
      {"preview", "https://user@app.example.test/dashboard/preview-window", kDenied, kDenied,
       kHubAccessDenied, kPreviewAccessDenied},
      {"Main", "https://app.example.test/dashboard", kDenied, kDenied, kHubAccessDenied,
       kPreviewAccessDenied},
      {"previews", "https://app.example.test/dashboard/preview-window", kDenied, kDenied,
       kHubAccessDenied, kPreviewAccessDenied},
  };
  auto text = [](const CommandResult<>& result) {
    return result ? std::string(kOk) : result.error();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::string(c.url));
    app.show(c.label, c.url);
    auto window = app.app().get_window(c.label);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(text(ensure_main_window_access(*window, MainWindowAccess::dashboard_only)), c.strict);
    EXPECT_EQ(text(ensure_main_window_access(*window, MainWindowAccess::allow_auth_pages)),
              c.lenient);
    EXPECT_EQ(text(ensure_hub_access(*window)), c.hub);
    EXPECT_EQ(text(ensure_preview_access(*window)), c.preview);
  }
}

TEST(CallerChecks, PassOnTheFailureTextsInTheirOrder) {
  HeadlessApp app;
  app.show("preview", "https://app.example.test/dashboard/preview-window");
  auto main = *app.app().get_window("main");
  auto preview = *app.app().get_window("preview");

  // A failing web base URL replaces every refusal with its own text.
  fixtures::ScopedEnv env(kWebBaseUrlVariable, std::string("http://app.example.test"));
  EXPECT_EQ(ensure_main_window_access(main, MainWindowAccess::allow_auth_pages).error(),
            kHttpsRequired);
  EXPECT_EQ(ensure_hub_access(main).error(), kHttpsRequired);

  // With the page URL failing too, the main and hub checks answer the page's failure first and
  // the preview check the base's.
  app.sim().inject_fault("url", "main", "webview is gone");
  app.sim().inject_fault("url", "preview", "webview is gone");
  EXPECT_EQ(ensure_main_window_access(main, MainWindowAccess::dashboard_only).error(),
            "webview is gone");
  EXPECT_EQ(ensure_hub_access(main).error(), "webview is gone");
  EXPECT_EQ(ensure_preview_access(preview).error(), kHttpsRequired);
}

}  // namespace
}  // namespace page_calls
