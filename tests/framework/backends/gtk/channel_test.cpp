// The native end of the GTK command channel on its own: reading the relay's messages and the
// page's call lines, the lines and script that carry answers and events back, and the ledger of
// documents that may still call.
#include "framework/backends/gtk/channel.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <variant>

#include "framework/backends/gtk/gtk.hpp"
#include "support/unicode.hpp"

namespace framework::gtk {
namespace {

using nlohmann::json;

const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(ReadRelayMessage, SplitsTokenUrlAndCalls) {
  // The parts are views into the message.
  const std::string text = kToken + "https://app.example/dashboard/chat?q=1\n1a\"x\"{}\n2a\"y\"[]";
  const auto message = read_relay_message(text);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->document, kToken);
  EXPECT_EQ(message->url, "https://app.example/dashboard/chat?q=1");
  EXPECT_EQ(message->calls, "1a\"x\"{}\n2a\"y\"[]");
  // Not the relay's: nobody to answer.
  for (const std::string& other :
       {std::string("{}"),
        "ABCDEF6789abcdef0123456789abcdef" + std::string("https://a.example/\n1a\"x\"{}"),
        kToken.substr(0, 31), kToken + "https://a.example/ without a line"}) {
    EXPECT_FALSE(read_relay_message(other).has_value()) << other;
  }
}

TEST(ReadCall, ReadsIdCommandAndBody) {
  struct Case {
    const char* what;
    std::string line;
    std::uint64_t id;
    std::string command;
    InvokeBody body;
  };
  const Case cases[] = {
      {"arguments", R"(7a"desktop_info"{"x":[1,2]})", 7, "desktop_info", json{{"x", {1, 2}}}},
      {"bytes", R"(1b"upload"AP8H)", 1, "upload", std::vector<std::uint8_t>{0, 255, 7}},
      {"no bytes", R"(3b"upload")", 3, "upload", std::vector<std::uint8_t>{}},
      {"a command with escapes", R"(2a"plugin:event|listen \"\u00e9\\"null)", 2,
       "plugin:event|listen \"\xc3\xa9\\", json(nullptr)},
      {"a command with characters beyond ASCII", "9a\"\xc3\xa9t\xc3\xa9\"1", 9, "\xc3\xa9t\xc3\xa9",
       json(1)},
      {"the largest id", "18446744073709551615a\"x\"{}", 18446744073709551615ULL, "x",
       json::object()},
  };
  for (const auto& c : cases) {
    auto call = read_call(c.line);
    ASSERT_TRUE(call.has_value()) << c.what << ": " << call.error().reason;
    EXPECT_EQ(call->id, c.id) << c.what;
    EXPECT_EQ(call->command, c.command) << c.what;
    EXPECT_EQ(call->body, c.body) << c.what;
  }
}

// Faults: with an id the call is answered with the reason; without, it is dropped.
TEST(ReadCall, FaultsSayWhomToAnswer) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* what;
    std::string line;
    bool answerable;
    std::string reason;
  };
  const Case cases[] = {
      {"no id", R"(a"x"{})", false, "unreadable call"},
      {"a negative id", R"(-1a"x"{})", false, "unreadable call"},
      {"an id beyond 64 bits", R"(18446744073709551616a"x"{})", false, "unreadable call"},
      {"an empty line", "", false, "unreadable call"},
      {"an unknown kind", R"(1c"x"{})", true, "unreadable call"},
      {"no command", "1a{}", true, "the call names no command"},
      {"an unterminated command", R"(1a"x{})", true, "the call names no command"},
      {"a command with a lone surrogate", R"(1a"\ud800"{})", true, "the call names no command"},
      {"a command with a raw control character", "1a\"a\tb\"{}", true, "the call names no command"},
      {"a command that is not UTF-8", "1a\"\xff\"{}", true, "the call names no command"},
      {"arguments too deep", "1a\"x\"" + deep, true,
       "the call's arguments cannot be read: nested too deeply"},
      {"arguments with trailing text", R"(1a"x"{} {})", true,
       "the call's arguments cannot be read: not valid JSON"},
      {"no arguments at all", R"(1a"x")", true,
       "the call's arguments cannot be read: not valid JSON"},
      {"bytes that are not Base64", R"(1b"x"!!)", true, "the call's bytes cannot be read"},
  };
  for (const auto& c : cases) {
    auto call = read_call(c.line);
    ASSERT_FALSE(call.has_value()) << c.what;
    EXPECT_EQ(call.error().reason, c.reason) << c.what;
    EXPECT_EQ(call.error().id.has_value(), c.answerable) << c.what;
  }
}

TEST(Delivery, AnswersAndEventsAreOneLineEach) {
  std::string lines;
  append_answer(lines, 3, InvokeAnswer{true, "{\n  \"a\": \"x\\ny\"\n}"});
  append_answer(lines, 4, InvokeAnswer{false, "\"no\""});
  const detail::PageEvent event{.event = "a:b",
                                .event_id = 5,
                                .handler = 9,
                                .payload = nlohmann::ordered_json{{"k", 1}, {"b", "\n"}}};
  append_event(lines, event);
  // A line break in an answer's JSON text is whitespace, and the payload keeps its members' order.
  EXPECT_EQ(lines,
            "13 {   \"a\": \"x\\ny\" }\n"
            "04 \"no\"\n"
            "e9 {\"event\":\"a:b\",\"id\":5,\"payload\":{\"k\":1,\"b\":\"\\n\"}}");
}

TEST(Delivery, TheScriptIsAddressedToOneDocumentAndStaysCleanText) {
  EXPECT_EQ(
      delivery_script(kToken, "13 \"it's\""),
      "window.__desktopRelay&&window.__desktopRelay.deliver('" + kToken + "','13 \"it\\'s\"');");
  // Quotes, backslashes, control characters, a closing script tag, line separators and bytes
  // that are not UTF-8 all stay inside the literal; each ill-formed sequence is one U+FFFD, as the
  // page's own decoder would make it (a truncated "\xe2\x82" is one, not two).
  const std::string script = delivery_script(
      kToken,
      "1 '\\\x01\x7f</script>\xe2\x80\xa8\xff\xc3(\xed\xa0\x80\xf0\x9f\x98\x80\xe2\x82)"
      "\xf0\x9f\x98");
  EXPECT_TRUE(support::is_valid_utf8(script));
  EXPECT_EQ(script, "window.__desktopRelay&&window.__desktopRelay.deliver('" + kToken +
                        "','1 \\'\\\\\\x01\\x7f</script>\xe2\x80\xa8\xef\xbf\xbd\xef\xbf\xbd(" +
                        "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd)" +
                        "\xef\xbf\xbd');");
}

TEST(DocumentLedger, ACommitRetiresEveryDocumentKnownBeforeIt) {
  DocumentLedger ledger;
  EXPECT_TRUE(ledger.admit("a"));
  ledger.remember_callback(1, "a");
  EXPECT_EQ(ledger.callback_document(1), "a");
  ledger.committed();
  EXPECT_TRUE(ledger.is_gone("a"));
  EXPECT_FALSE(ledger.admit("a"));
  EXPECT_EQ(ledger.callback_document(1), std::nullopt);
  EXPECT_EQ(ledger.url("a", "https://a.example/"), nullptr);
  // A document first heard of after the commit is the new one.
  EXPECT_TRUE(ledger.admit("b"));
  EXPECT_FALSE(ledger.is_gone("b"));
  ledger.committed();
  EXPECT_FALSE(ledger.admit("b"));
  EXPECT_TRUE(ledger.admit("c"));
}

TEST(DocumentLedger, ADocumentsUrlIsReadOnceUntilItChanges) {
  DocumentLedger ledger;
  ASSERT_TRUE(ledger.admit("a"));
  ASSERT_TRUE(ledger.admit("b"));
  const support::Url* first = ledger.url("a", "https://app.example/one");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->href(), "https://app.example/one");
  EXPECT_EQ(ledger.url("a", "https://app.example/one"), first);
  // Each document has its own; a document that moved within itself is judged by where it is now.
  EXPECT_EQ(ledger.url("b", "https://other.example/")->href(), "https://other.example/");
  EXPECT_EQ(ledger.url("a", "https://app.example/two#x")->href(), "https://app.example/two#x");
  EXPECT_EQ(ledger.url("a", "not a url"), nullptr);
  EXPECT_EQ(ledger.url("a", "https://app.example/one")->href(), "https://app.example/one");
  // Unknown documents have none.
  EXPECT_EQ(ledger.url("c", "https://app.example/one"), nullptr);
}

}  // namespace
}  // namespace framework::gtk
