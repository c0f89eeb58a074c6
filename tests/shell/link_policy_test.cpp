// The navigation and external-link policy: what the main window may show, what reaches the system
// browser (always the parsed serialisation), and `open_external_url` over schemes, credentials,
// international and IP hosts, ports, backslashes and control characters. The opener only records.
#include "shell/link_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_calls/access.hpp"
#include "page_calls/browser_links.hpp"
#include "support/url.hpp"
#include "tests/fixtures/headless_app.hpp"

namespace shell {
namespace {

using fixtures::Answer;
using fixtures::HeadlessApp;
using fixtures::rejected;
using nlohmann::json;
using Urls = std::vector<std::string>;

using fixtures::kDashboardUrl;
// Success carries no data: `open_external_url` resolves with JSON null once it has opened the URL,
// so each accepted call is compared with this.
const Answer kNull{true, nullptr};

// For targets known to parse; the result is unwrapped without a check, so a malformed test string
// ends in `value()` rather than in an expectation.
support::Url url(std::string_view text) {
  return support::Url::parse(text).value();
}

// Each target ends in one of three ways: the window loads it and nothing is opened; it is refused
// and handed to the system browser; or it is refused and dropped. Foreign http and https pages
// take the second way, while the web app's own other pages and the remaining schemes take the
// third.
TEST(MainWindowNavigation, KeepsTheWindowOnTheWebAppsPages) {
  struct Case {
    std::string name;
    std::string target;
    bool allowed;
    Urls opened;       // handed to the system browser
    std::string ends;  // the main window's page afterwards
  };
  // A refused load must leave the window on the page it had, so refused rows expect this URL as
  // their end.
  const std::string start(kDashboardUrl);
  const Case cases[] = {
      {"dashboard",
       "https://app.example.test/dashboard",
       true,
       {},
       "https://app.example.test/dashboard"},
      {"below the dashboard, default port written",
       "https://APP.example.test:443/dashboard/x?q#f",
       true,
       {},
       "https://app.example.test/dashboard/x?q#f"},
      {"sign-in page",
       "https://app.example.test/auth/login",
       true,
       {},
       "https://app.example.test/auth/login"},
      {"credentials are not the policy's business",
       "https://user:pw@app.example.test/dashboard",
       true,
       {},
       "https://user:pw@app.example.test/dashboard"},
      {"root of the web app", "https://app.example.test/", false, {}, start},
      {"other page of the web app", "https://app.example.test/pricing", false, {}, start},
      {"look-alike path", "https://app.example.test/dashboardx", false, {}, start},
      {"backslashes", "https:\\\\app.example.test\\pricing", false, {}, start},
      {"another site", "https://other.example/", false, {"https://other.example/"}, start},
      {"normalised before it is handed on",
       "HTTPS://Other.Example:443/a b?c d#e",
       false,
       {"https://other.example/a%20b?c%20d#e"},
       start},
      {"http on the web app's host",
       "http://app.example.test/dashboard",
       false,
       {"http://app.example.test/dashboard"},
       start},
      {"another port",
       "https://app.example.test:8443/dashboard",
       false,
       {"https://app.example.test:8443/dashboard"},
       start},
      {"look-alike host",
       "https://app.example.test.evil.example/dashboard",
       false,
       {"https://app.example.test.evil.example/dashboard"},
       start},
      {"international host",
       "https://b\xC3\xBC"
       "cher.example/",
       false,
       {"https://xn--bcher-kva.example/"},
       start},
      {"IPv4 host", "http://0x7f.1/x", false, {"http://127.0.0.1/x"}, start},
      {"IPv6 host", "https://[0:0::1]:8080/", false, {"https://[::1]:8080/"}, start},
      {"tab and line feed removed",
       "https://other.example/a\tb\nc",
       false,
       {"https://other.example/abc"},
       start},
      {"control character encoded",
       "https://other.example/\x01x",
       false,
       {"https://other.example/%01x"},
       start},
      {"file", "file:///etc/passwd", false, {}, start},
      {"data", "data:text/html,<b>hi</b>", false, {}, start},
      {"script", "javascript:alert(1)", false, {}, start},
      {"mail", "mailto:someone@example.com", false, {}, start},
      {"another scheme", "ftp://other.example/", false, {}, start},
      {"custom scheme", "vscode://file/x", false, {}, start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each row: the list of opened URLs accumulates and an allowed load moves the
    // window, so a shared app would carry one row's result into the next.
    HeadlessApp app;
    app.show("main", kDashboardUrl);
    auto loaded = app.sim().load_page("main", c.target);
    EXPECT_EQ(loaded.has_value(), c.allowed);
    EXPECT_EQ(app.sim().opened_urls(), c.opened);
    EXPECT_EQ(app.sim().window("main")->url, c.ends);
  }
}

// With no usable web base URL there is nothing to match a page against, so even the dashboard is
// refused and treated like a page of another site.
TEST(MainWindowNavigation, WhileTheWebBaseUrlFailsEveryWebPageIsForeign) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  // Set only after the app is up, because an http base URL would already fail setup. The refusal
  // below therefore shows that the policy reads the variable at navigation time, not once at the
  // start.
  fixtures::ScopedEnv broken(page_calls::kWebBaseUrlVariable, "http://app.example.test");
  EXPECT_FALSE(app.sim().load_page("main", "https://app.example.test/dashboard").has_value());
  EXPECT_EQ(app.sim().opened_urls(), Urls{"https://app.example.test/dashboard"});
  EXPECT_EQ(app.sim().window("main")->url, kDashboardUrl);
}

// The refusal must not depend on the browser hand-over succeeding; otherwise a system without a
// browser would show foreign pages in the main window.
TEST(MainWindowNavigation, AFailingOpenerStillRefuses) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  app.sim().inject_fault("open_url", "", "no browser");
  EXPECT_FALSE(app.sim().load_page("main", "https://other.example/").has_value());
  // The simulator records the URL although the fault makes the opening fail, so this entry proves
  // that one attempt was made, not that it succeeded.
  EXPECT_EQ(app.sim().opened_urls(), Urls{"https://other.example/"});
  EXPECT_EQ(app.sim().window("main")->url, kDashboardUrl);
}

TEST(MainWindowNavigation, SignInPagesCloseThePreviewWithoutFocusingAnything) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  app.show("preview", "https://app.example.test/dashboard/preview-window");
  // Showing the two windows above may log calls of its own; clearing the log leaves just what the
  // sign-in navigation causes.
  app.sim().clear_call_log();
  ASSERT_TRUE(app.sim().load_page("main", "https://app.example.test/auth").has_value());
  EXPECT_FALSE(app.app().get_window("preview").has_value());
  EXPECT_TRUE(app.calls({"set_focus", "show"}).empty());
  // Without a preview window the sign-in page simply loads.
  ASSERT_TRUE(app.sim().load_page("main", "https://app.example.test/auth/x").has_value());
}

// A link with the app's own scheme is refused as a navigation yet still acted on: it becomes an
// event for the page, and the window comes forward without changing its URL.
TEST(MainWindowNavigation, DeepLinksGoToThePagesAndTheWindowStays) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  auto page = app.sim().page("main").value();
  // The page has to subscribe before the link arrives, since the event is looked for among those
  // this page received.
  const Answer listening = app.call(
      "main", "plugin:event|listen",
      json{{"event", "brambleton:deep-link"}, {"target", {{"kind", "Any"}}}, {"handler", 7u}});
  ASSERT_TRUE(listening.resolved) << listening;
  // Hidden first, so that the visible and focused state checked at the end can only come from the
  // deep link.
  ASSERT_TRUE(app.app().get_window("main")->hide().has_value());

  // Parsing lower-cases the scheme and encodes the space as `%20`, but `Open` keeps its capital:
  // host lower-casing applies to schemes such as http and https, not to a custom one.
  EXPECT_FALSE(app.sim().load_page("main", "BRAMBLETON://Open/x y").has_value());
  app.sim().settle();
  const auto events = app.sim().events(page);
  // Fatal on a mismatch, because the next lines index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "brambleton:deep-link");
  EXPECT_EQ(events[0].payload, (json{{"url", "brambleton://Open/x%20y"}}));
  EXPECT_TRUE(app.sim().opened_urls().empty());
  EXPECT_EQ(app.sim().window("main")->url, kDashboardUrl);
  EXPECT_TRUE(app.sim().window("main")->visible);
  EXPECT_TRUE(app.sim().window("main")->focused);
}

TEST(NewWindowRequests, OpenWebLinksInTheBrowserAndNeverAWindow) {
  struct Case {
    std::string target;
    Urls opened;
  };
  // The dashboard row differs from main-window navigation: a page the window itself may show still
  // goes to the browser when a new window is asked for. The app's own scheme opens nothing here.
  const Case cases[] = {
      {"https://other.example/x", {"https://other.example/x"}},
      {"HTTP://Other.Example:80/a b", {"http://other.example/a%20b"}},
      {"https://app.example.test/dashboard", {"https://app.example.test/dashboard"}},
      {"mailto:someone@example.com", {}},
      {"file:///etc/passwd", {}},
      {"brambleton://open/x", {}},
      {"javascript:alert(1)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HeadlessApp app;
    app.show("main", kDashboardUrl);
    // Counted before the request, so that a window created in spite of a `deny` answer is noticed.
    const auto windows = app.app().windows().size();
    EXPECT_EQ(app.sim().request_new_window(*app.sim().page("main"), c.target),
              framework::NewWindowResponse::deny);
    EXPECT_EQ(app.sim().opened_urls(), c.opened);
    EXPECT_EQ(app.app().windows().size(), windows);
    // The companion windows' handler behaves the same.
    EXPECT_EQ(page_calls::open_external_if_web(app.app(), url(c.target)),
              framework::NewWindowResponse::deny);
    // The handler ran a second time on the same app, so the total doubles: one expected URL gives
    // two entries, none stays at zero.
    EXPECT_EQ(app.sim().opened_urls().size(), 2 * c.opened.size());
  }
}

// --- open_external_url ---------------------------------------------------------------------------

TEST(OpenExternalUrl, OpensOnlyPagesOfTheWebApp) {
  const std::string http_only(kOnlyWebLinksExternally);
  const std::string app_only(kOnlyAppLinksExternally);
  struct Case {
    std::string given;
    std::optional<std::string> opened;  // nothing: refused with `answer`
    std::string answer;
  };
  const Case cases[] = {
      {"https://app.example.test/dashboard/x", "https://app.example.test/dashboard/x", ""},
      {"  https://APP.example.test/dashboard  ", "https://app.example.test/dashboard", ""},
      {"\xE3\x80\x80\thttps://app.example.test/help\xC2\xA0\n", "https://app.example.test/help",
       ""},
      {"https://app.example.test:443/a b?q=1#f", "https://app.example.test/a%20b?q=1#f", ""},
      {"https://app.example.test", "https://app.example.test/", ""},
      {"https:\\\\app.example.test\\docs\\x", "https://app.example.test/docs/x", ""},
      {"https://app.example.test/da\tsh\nboard", "https://app.example.test/dashboard", ""},
      {"https://app.example.test/\x01\x7f", "https://app.example.test/%01%7F", ""},
      {"https:app.example.test/x", "https://app.example.test/x", ""},
      {"mailto:someone@example.com", std::nullopt, http_only},
      {"javascript:alert(1)", std::nullopt, http_only},
      {"file:///etc/passwd", std::nullopt, http_only},
      {"data:text/html,hi", std::nullopt, http_only},
      {"brambleton://open/x", std::nullopt, http_only},
      {"ftp://app.example.test/", std::nullopt, http_only},
      {"wss://app.example.test/", std::nullopt, http_only},
      {"https://other.example/", std::nullopt, app_only},
      {"http://app.example.test/dashboard", std::nullopt, app_only},
      {"https://app.example.test:8443/", std::nullopt, app_only},
      {"https://user@app.example.test/", std::nullopt, app_only},
      {"https://:pw@app.example.test/", std::nullopt, app_only},
      {"https://app.example.test.evil.example/", std::nullopt, app_only},
      {"https://app.example.test@evil.example/", std::nullopt, app_only},
      {"https://b\xC3\xBC"
       "cher.example/",
       std::nullopt, app_only},
      {"https://127.0.0.1/", std::nullopt, app_only},
      {"https://[::1]/", std::nullopt, app_only},
      {"not a url", std::nullopt, "relative URL without a base"},
      {"", std::nullopt, "relative URL without a base"},
      {" \t ", std::nullopt, "relative URL without a base"},
      {"/dashboard", std::nullopt, "relative URL without a base"},
      {"https://", std::nullopt, "empty host"},
      {"https://app.example.test:99999/", std::nullopt, "invalid port number"},
      {"https://[::1/", std::nullopt, "invalid IPv6 address"},
      {"https://app.example.test\x01/", std::nullopt, "invalid domain character"},
  };
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // One app serves all rows, so each row is judged by how much the list grows: by one when
    // accepted, by nothing when refused.
    const auto before = app.sim().opened_urls().size();
    const Answer answer = app.call("main", "open_external_url", json{{"url", c.given}});
    const auto opened = app.sim().opened_urls();
    if (c.opened) {
      EXPECT_EQ(answer, kNull);
      // Fatal, since `back()` needs a non-empty list.
      ASSERT_EQ(opened.size(), before + 1);
      EXPECT_EQ(opened.back(), *c.opened);
    } else {
      EXPECT_EQ(answer, rejected(c.answer));
      EXPECT_EQ(opened.size(), before);
    }
  }
}

TEST(OpenExternalUrl, ChecksTheHubAsTheHubAndOtherWindowsAsTheMainWindow) {
  struct Case {
    std::string label;
    std::string page;
    std::optional<std::string> refusal;
  };
  // The same page can pass for one window and fail for another: `/dashboard` is accepted from
  // `main` and refused from `hub`. The hub's path must match exactly, so a trailing slash is
  // enough for a refusal, and credentials in the caller's own URL disqualify the main window.
  const Case cases[] = {
      {"main", "https://app.example.test/dashboard", std::nullopt},
      {"main", "https://app.example.test/auth", std::nullopt},
      {"main", "https://user@app.example.test/dashboard",
       std::string(page_calls::kDesktopAccessDenied)},
      {"hub", "https://app.example.test/dashboard/hub-window", std::nullopt},
      {"hub", "https://app.example.test/dashboard/hub-window/",
       std::string(page_calls::kHubAccessDenied)},
      {"hub", "https://app.example.test/dashboard", std::string(page_calls::kHubAccessDenied)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.page);
    HeadlessApp app;
    app.show(c.label, c.page);
    // The requested URL is acceptable in every row, which leaves the calling window's label and
    // page as the only reason for a refusal.
    const Answer answer =
        app.call(c.label, "open_external_url", json{{"url", "https://app.example.test/x"}});
    EXPECT_EQ(answer, c.refusal ? rejected(*c.refusal) : kNull);
    EXPECT_EQ(app.sim().opened_urls().size(), c.refusal ? 0u : 1u);
  }
}

TEST(OpenExternalUrl, AnswersTheFailingStepsText) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  app.sim().inject_fault("open_url", "", "no browser is installed");
  EXPECT_EQ(app.call("main", "open_external_url", json{{"url", "https://app.example.test/x"}}),
            rejected("no browser is installed"));
  // Removes the opener's fault so that the second refusal can only stem from the web base URL.
  app.sim().clear_faults();

  // The web base URL turns bad after the caller check has passed: the check itself answers.
  fixtures::ScopedEnv broken(page_calls::kWebBaseUrlVariable, "https://user@app.example.test");
  EXPECT_EQ(app.call("main", "open_external_url", json{{"url", "https://app.example.test/x"}}),
            rejected(page_calls::kHttpsRequired));
}

TEST(OpenExternalUrl, ReadsItsArgumentBeforeTheCheck) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  // Moves the web app to another origin while the window stays on the old one, so the caller check
  // would refuse any call from it. Rows that answer with an argument error instead prove that the
  // argument is read first.
  fixtures::ScopedEnv elsewhere(page_calls::kWebBaseUrlVariable, "https://other.example.test");
  const std::string prefix = "invalid args `url` for command `open_external_url`: ";
  struct Case {
    framework::InvokeBody body;
    std::string answer;
  };
  // The last row alone has a readable argument and so reaches the caller check, which refuses it
  // even though the URL lies on the new base. Keys are case-sensitive: `URL` counts as missing,
  // while a present `url` holding null is reported as a wrong type.
  const Case cases[] = {
      {std::vector<std::uint8_t>{1, 2, 3},
       prefix + "command open_external_url expected a value for key url but the IPC call used a "
                "bytes payload"},
      {json::object(), prefix + "command open_external_url missing required key url"},
      {json{{"URL", "https://app.example.test/"}},
       prefix + "command open_external_url missing required key url"},
      {json{{"url", 7}}, prefix + "invalid type: integer `7`, expected a string"},
      {json{{"url", nullptr}}, prefix + "invalid type: null, expected a string"},
      {json{{"url", json::array()}}, prefix + "invalid type: sequence, expected a string"},
      {json{{"url", "https://other.example.test/"}}, std::string(page_calls::kDesktopAccessDenied)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(app.call("main", "open_external_url", c.body), rejected(c.answer));
  }
  // Checked once after the loop, as no row may open anything.
  EXPECT_TRUE(app.sim().opened_urls().empty());
}

}  // namespace
}  // namespace shell
