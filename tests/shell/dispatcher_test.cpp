// Page calls through the whole channel: the grants, the dispatcher, argument extraction, the
// caller checks and the bodies, with the exact texts a page receives.
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include "page_calls/access.hpp"
#include "tests/fixtures/headless_app.hpp"

namespace shell {
namespace {

using fixtures::Answer;
using fixtures::HeadlessApp;
using fixtures::rejected;
using nlohmann::json;

using fixtures::kDashboardUrl;
// A page under /auth, which some main-window commands accept and the strict ones refuse. Paired
// with bad arguments it shows whether a command looks at its input or its caller first.
constexpr std::string_view kSignIn = "https://app.example.test/auth/sso";
// The long answer of enable_local_host and disconnect_local_host. The other refused local-host
// commands below answer the bare code UNSUPPORTED_PLATFORM.
constexpr std::string_view kFull =
    "UNSUPPORTED_PLATFORM: Local execution currently requires macOS.";

// Text for a key the arguments do not hold. For "ticket" and "enable_local_host" it reads: invalid
// args `ticket` for command `enable_local_host`: command enable_local_host missing required key
// ticket.
std::string missing(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

// Text for a call whose body is raw bytes, which has no keys to look up. It names the key the
// command wanted and differs from the answer for a JSON body without that key.
std::string bytes_payload(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// Text for a key that is present with the wrong type. The caller passes the description of what
// was found, such as "integer `7`", "null" or "map". The ending is fixed, so this serves string
// arguments only; other kinds spell their text out in the table.
std::string wrong_type(std::string_view key, std::string_view command, std::string_view found) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: invalid type: " + std::string(found) + ", expected a string";
}

// Pins the number of names and both ends of the list. Adding or removing a command, or moving the
// first or last one, has to be matched here.
TEST(Dispatcher, KnowsExactlyTheOwnCommands) {
  const auto names = own_command_names();
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(names.front(), "get_update_state");
  EXPECT_EQ(names.back(), "close_file_preview");
}

TEST(DesktopInfo, AnswersTheRecordWithItsKeysInOrder) {
  // One application serves all three calls, since the last check compares an answer with an
  // earlier one.
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  auto first = app.call("main", "desktop_info");
  ASSERT_TRUE(first.resolved) << first;
  // Key order is kept on the wire, not only in the parsed value.
  auto wire = app.sim().invoke(*app.sim().page("main"), "desktop_info").value();
  EXPECT_EQ(wire.json, R"({"kind":"desktop","isNative":true,"isDesktop":true,"platform":"windows",)"
                       R"("arch":"x86_64","appName":"Brambleton","appVersion":"0.3.0-rc.8",)"
                       R"("frameworkVersion":"0.3.0","updaterProtocolVersion":1})");
  // Asking again gives an equal record: the answer does not depend on how often it was asked.
  EXPECT_EQ(app.call("main", "desktop_info"), first);
}

// The same command applies a different check in each window. /dashboard is fine in the main window
// and refused in the preview, and each refusal carries the text of its own window's check.
TEST(DesktopInfo, RunsTheCheckThatMatchesTheWindow) {
  HeadlessApp app;
  struct Case {
    std::string_view label;
    std::string_view url;
    // Nothing here means that the call has to resolve.
    std::optional<std::string_view> refusal;
  };
  // Covers both edges of the rules: /auth is accepted with and without a further segment, the hub
  // accepts its own page but not another one below /dashboard, and the preview's query string does
  // not disturb the match.
  const Case cases[] = {
      {"main", "https://app.example.test/dashboard", std::nullopt},
      {"main", "https://app.example.test/auth", std::nullopt},
      {"main", "https://app.example.test/auth/x", std::nullopt},
      {"main", "https://app.example.test/pricing", page_calls::kDesktopAccessDenied},
      {"hub", "https://app.example.test/dashboard/hub-window", std::nullopt},
      {"hub", "https://app.example.test/dashboard/chat", page_calls::kHubAccessDenied},
      {"preview", "https://app.example.test/dashboard/preview-window?id=1", std::nullopt},
      {"preview", "https://app.example.test/dashboard", page_calls::kPreviewAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::string(c.url));
    // The check depends on the page the window shows, so the page is set before every call. The
    // windows stay open from row to row.
    app.show(c.label, c.url);
    auto answer = app.call(c.label, "desktop_info");
    if (c.refusal) {
      EXPECT_EQ(answer, rejected(*c.refusal));
    } else {
      // Only success is checked here; the content of the record is covered by the test above.
      EXPECT_TRUE(answer.resolved) << answer;
    }
  }
}

// Every class of bad input, for each family of commands, with the one answer the page gets.
TEST(Dispatcher, AnswersEveryBadCallWithItsExactText) {
  // One application runs the whole table, so a row can see what earlier rows left behind.
  HeadlessApp app;
  // The hub and the preview keep these pages for the whole table, whereas the main window is moved
  // for every row.
  app.show("hub", "https://app.example.test/dashboard/hub-window");
  app.show("preview", "https://app.example.test/dashboard/preview-window");
  // 4 * 1024 * 1024 is 4194304 characters. A ticket of that size must get the same answer as a
  // short one, so its length has no say in the result.
  const std::string huge(4 * 1024 * 1024, 'x');
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // A row is one call: where the main window stands, which window calls, what it sends and what it
  // must get.
  struct Case {
    std::string_view name;
    // Set even for rows where the hub or the preview calls; there it only places the main window.
    std::string_view url;  // of `main`
    std::string_view label;
    std::string command;
    // Either a JSON value of any kind or raw bytes, as a page can send both.
    framework::InvokeBody body;
    // A resolved answer with a null value, {true, nullptr}, means that success is enough; the
    // value is not compared. A rejection is compared in full.
    Answer expected;
  };
  // Rows with two faults show the order of the steps. A missing ticket from the sign-in page
  // answers the missing key, so arguments come before the caller check. With a ticket of false and
  // no userId the answer names the ticket, so arguments are read in turn. An array ["t"] counts as
  // a missing key, since values are not matched by position, and extra keys such as "window" are
  // ignored. The blank in "desktop_info " is kept in the refusal, hence the two spaces there.
  const std::vector<Case> cases = {
      // Names: exact, case-sensitive; nothing not granted reaches the dispatcher.
      {"unknown", kDashboardUrl, "main", "nope", json::object(),
       rejected("Command nope not allowed by ACL")},
      {"case differs", kDashboardUrl, "main", "Desktop_info", json::object(),
       rejected("Command Desktop_info not allowed by ACL")},
      {"trailing blank", kDashboardUrl, "main", "desktop_info ", json::object(),
       rejected("Command desktop_info  not allowed by ACL")},
      {"no grant anywhere", kDashboardUrl, "main", "sync_tray_locale", json{{"locale", "en"}},
       rejected("Command sync_tray_locale not allowed by ACL")},
      {"not granted to main", kDashboardUrl, "main", "read_file_preview", json{{"id", "1"}},
       rejected("Command read_file_preview not allowed by ACL")},
      {"not granted to hub", kDashboardUrl, "hub", "local_host_status", json::object(),
       rejected("Command local_host_status not allowed by ACL")},
      {"not granted to preview", kDashboardUrl, "preview", "plugin:event|listen",
       json{{"event", "x"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
       rejected("Command plugin:event|listen not allowed by ACL")},
      {"dialog component", kDashboardUrl, "main", "plugin:dialog|message", json::object(),
       rejected("Command plugin:dialog|message not allowed by ACL")},
      {"title bar is the main window's", kDashboardUrl, "hub", "desktop_titlebar_action",
       json{{"action", "drag"}}, rejected("Command desktop_titlebar_action not allowed by ACL")},
      {"autostart is the main window's", kDashboardUrl, "hub", "set_autostart",
       json{{"input", {{"enabled", true}}}}, rejected("Command set_autostart not allowed by ACL")},
      {"links are not the preview's", kDashboardUrl, "preview", "open_external_url",
       json{{"url", "https://app.example.test/"}},
       rejected("Command open_external_url not allowed by ACL")},
      {"showing is not the hub's", kDashboardUrl, "hub", "show_main_window", json::object(),
       rejected("Command show_main_window not allowed by ACL")},
      {"other origin", "https://other.example.test/dashboard", "main", "desktop_info",
       json::object(), rejected("Command desktop_info not allowed by ACL")},
      // Commands without page keys take any arguments, bytes included.
      {"desktop_info bytes", kDashboardUrl, "main", "desktop_info", bytes, {true, nullptr}},
      {"status bytes", kDashboardUrl, "main", "local_host_status", bytes, {true, nullptr}},
      {"show bytes", kDashboardUrl, "main", "show_main_window", bytes, {true, nullptr}},
      {"autostart bytes", kDashboardUrl, "main", "get_autostart", bytes, {true, nullptr}},
      {"show from sign-in", kSignIn, "main", "show_main_window", json::object(), {true, nullptr}},
      {"autostart from sign-in", kSignIn, "main", "get_autostart", json::object(),
       rejected(page_calls::kDesktopAccessDenied)},
      {"title bar, bad action from sign-in", kSignIn, "main", "desktop_titlebar_action",
       json{{"action", "close"}},
       rejected("invalid args `action` for command `desktop_titlebar_action`: unknown variant "
                "`close`, expected `drag` or `toggleMaximize`")},
      {"link, bytes", kDashboardUrl, "main", "open_external_url", bytes,
       rejected(bytes_payload("url", "open_external_url"))},
      {"link, number", kDashboardUrl, "main", "open_external_url", json{{"url", 7}},
       rejected(wrong_type("url", "open_external_url", "integer `7`"))},
      {"status from sign-in", kSignIn, "main", "local_host_status", json::object(),
       rejected(page_calls::kDesktopAccessDenied)},
      {"disconnect", kDashboardUrl, "main", "disconnect_local_host", json("not an object"),
       rejected(kFull)},
      {"disconnect from sign-in", kSignIn, "main", "disconnect_local_host", json::object(),
       rejected(page_calls::kDesktopAccessDenied)},
      // Asynchronous commands: arguments first, then the caller check, then the body.
      {"enable", kDashboardUrl, "main", "enable_local_host", json{{"ticket", "t"}},
       rejected(kFull)},
      {"enable, empty ticket", kDashboardUrl, "main", "enable_local_host", json{{"ticket", ""}},
       rejected(kFull)},
      {"enable, huge ticket", kDashboardUrl, "main", "enable_local_host", json{{"ticket", huge}},
       rejected(kFull)},
      {"enable, missing", kSignIn, "main", "enable_local_host", json::object(),
       rejected(missing("ticket", "enable_local_host"))},
      {"enable, array args", kDashboardUrl, "main", "enable_local_host", json::array({"t"}),
       rejected(missing("ticket", "enable_local_host"))},
      {"enable, null args", kDashboardUrl, "main", "enable_local_host", json(nullptr),
       rejected(missing("ticket", "enable_local_host"))},
      {"enable, bytes", kDashboardUrl, "main", "enable_local_host", bytes,
       rejected(bytes_payload("ticket", "enable_local_host"))},
      {"enable, null ticket", kDashboardUrl, "main", "enable_local_host", json{{"ticket", nullptr}},
       rejected(wrong_type("ticket", "enable_local_host", "null"))},
      {"enable, number ticket", kDashboardUrl, "main", "enable_local_host", json{{"ticket", 7}},
       rejected(wrong_type("ticket", "enable_local_host", "integer `7`"))},
      {"enable, from sign-in", kSignIn, "main", "enable_local_host", json{{"ticket", "t"}},
       rejected(page_calls::kDesktopAccessDenied)},
      {"authenticate", kDashboardUrl, "main", "authenticate_local_host",
       json{{"ticket", "t"}, {"userId", "u"}}, rejected("UNSUPPORTED_PLATFORM")},
      {"authenticate, no userId from sign-in", kSignIn, "main", "authenticate_local_host",
       json{{"ticket", "t"}}, rejected(missing("userId", "authenticate_local_host"))},
      {"authenticate, userId object", kDashboardUrl, "main", "authenticate_local_host",
       json{{"ticket", "t"}, {"userId", json::object()}},
       rejected(wrong_type("userId", "authenticate_local_host", "map"))},
      {"authenticate, ticket checked first", kDashboardUrl, "main", "authenticate_local_host",
       json{{"ticket", false}},
       rejected(wrong_type("ticket", "authenticate_local_host", "boolean `false`"))},
      {"folder", kDashboardUrl, "main", "choose_local_folder",
       json{{"ticket", "t"}, {"userId", "u"}, {"window", "hub"}, {"app", 1}},
       rejected("UNSUPPORTED_PLATFORM")},
      {"working directory", kDashboardUrl, "main", "choose_working_directory",
       json{{"ticket", "t"}, {"userId", "u"}}, rejected("UNSUPPORTED_PLATFORM")},
      {"working directory, float", kDashboardUrl, "main", "choose_working_directory",
       json{{"ticket", 1.5}, {"userId", "u"}},
       rejected(wrong_type("ticket", "choose_working_directory", "floating point `1.5`"))},
      {"folder, keys exact", kDashboardUrl, "main", "choose_local_folder",
       json{{"ticket", "t"}, {"userid", "u"}}, rejected(missing("userId", "choose_local_folder"))},
      // Update commands: arguments, then the strict main-window check, then the service.
      {"update state from sign-in", kSignIn, "main", "get_update_state", json::object(),
       rejected(page_calls::kDesktopAccessDenied)},
      {"cancel, id missing", kSignIn, "main", "cancel_update_install", json::object(),
       rejected(missing("operationId", "cancel_update_install"))},
      {"cancel, nothing running", kDashboardUrl, "main", "cancel_update_download",
       json{{"operationId", "op"}}, rejected("UPDATE_NOT_CANCELLABLE")},
      // The launched operations: arguments first, then the caller check.
      {"download, id missing", kSignIn, "main", "download_update", json::object(),
       rejected(missing("candidateId", "download_update"))},
      {"install, id a number", kSignIn, "main", "install_update", json{{"candidateId", 1}},
       rejected(wrong_type("candidateId", "install_update", "integer `1`"))},
      {"check from sign-in", kSignIn, "main", "check_for_updates", json::object(),
       rejected(page_calls::kDesktopAccessDenied)},
      // Companion windows: arguments first, then the hub or preview check, then the body.
      {"hub action",
       kDashboardUrl,
       "hub",
       "hub_window_action",
       json{{"action", "show"}},
       {true, nullptr}},
      {"hub action, bytes", kDashboardUrl, "main", "hub_window_action", bytes,
       rejected(bytes_payload("action", "hub_window_action"))},
      {"hub action, number", kSignIn, "main", "hub_window_action", json{{"action", 1}},
       rejected(wrong_type("action", "hub_window_action", "integer `1`"))},
      {"hub action from sign-in", kSignIn, "main", "hub_window_action", json{{"action", "open"}},
       rejected(page_calls::kHubAccessDenied)},
      {"hub message, missing", kDashboardUrl, "hub", "hub_window_send", json::object(),
       rejected(missing("message", "hub_window_send"))},
      {"hub message to main",
       kDashboardUrl,
       "hub",
       "hub_window_send",
       json{{"message", {{"kind", "ready"}}}},
       {true, nullptr}},
      {"preview, no file", kDashboardUrl, "main", "open_file_preview", json::object(),
       rejected(missing("file", "open_file_preview"))},
      {"preview, file not a record", kSignIn, "main", "open_file_preview", json{{"file", 7}},
       rejected("invalid args `file` for command `open_file_preview`: invalid type: integer "
                "`7`, expected struct PreviewFile")},
      {"preview read, number", kDashboardUrl, "preview", "read_file_preview", json{{"id", 7}},
       rejected(wrong_type("id", "read_file_preview", "integer `7`"))},
      {"preview read, nothing held", kDashboardUrl, "preview", "read_file_preview",
       json{{"id", "1"}}, rejected("PREVIEW_FILE_UNAVAILABLE")},
      {"preview close is the preview's", kDashboardUrl, "main", "close_file_preview",
       json::object(), rejected("Command close_file_preview not allowed by ACL")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for every row, because the row before may have left the main window on the sign-in
    // page or on another origin.
    app.show("main", c.url);
    auto answer = app.call(c.label, c.command, c.body);
    // Chooses by the expected outcome, not the actual one, so a call that wrongly succeeds is
    // still compared with its refusal and fails.
    if (c.expected.resolved) {
      EXPECT_TRUE(answer.resolved) << answer;
    } else {
      // Compares outcome and text together, so the right text in a resolved answer would not pass.
      EXPECT_EQ(answer, c.expected);
    }
  }
}

// Checks that many calls under way at the same time each get their own single answer.
TEST(Dispatcher, AnswersAsynchronousCallsFromTheirTasks) {
  HeadlessApp app;
  app.show("main", kDashboardUrl);
  // A copy of the main window's page, from which all the calls are made.
  const auto page = *app.sim().page("main");
  std::vector<framework::headless::PendingCall> calls;
  // All 16 calls are started before the first one is waited for, so they can overlap. Each has its
  // own ticket, from "0" to "15".
  for (int i = 0; i < 16; ++i) {
    calls.push_back(app.sim().start_invoke(page, "choose_local_folder",
                                           json{{"ticket", std::to_string(i)}, {"userId", "u"}}));
  }
  for (const auto& call : calls) {
    // A value here means that an answer arrived, not that the command succeeded; these calls are
    // all refused.
    auto answer = app.sim().wait(call);
    ASSERT_TRUE(answer.has_value());
    // The raw answer is JSON, so the refusal text stands in quotes of its own.
    EXPECT_EQ(answer->json, R"("UNSUPPORTED_PLATFORM")");
    // A call answered both by the dispatcher and by its task would count 2 here.
    EXPECT_EQ(call.answer_count(), 1u);
  }
}

}  // namespace
}  // namespace shell
