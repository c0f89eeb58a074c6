// The native end of the GTK command channel on its own: reading the relay's messages, the answer
// and event scripts, and the ledger of documents that may still call.
#include "framework/backends/gtk/channel.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <variant>

#include "framework/backends/gtk/gtk.hpp"

namespace framework::gtk {
namespace {

using nlohmann::json;

const std::string kToken = "0123456789abcdef0123456789abcdef";

// The relay's envelope around the page's message, as the relay writes it.
std::string envelope(const json& page_message, const std::string& token = kToken,
                     const std::string& url = "https://app.example/dashboard/chat") {
  return json{{"d", token}, {"u", url}, {"m", page_message.dump()}}.dump();
}

TEST(ReadPageCall, ReadsTheCallWithTheDocumentsOwnUrl) {
  auto call = read_page_call(envelope({{"i", 7}, {"c", "desktop_info"}, {"a", R"({"x":[1,2]})"}}));
  ASSERT_TRUE(call.has_value()) << call.error().reason;
  EXPECT_EQ(call->document, kToken);
  EXPECT_EQ(call->url.href(), "https://app.example/dashboard/chat");
  EXPECT_EQ(call->id, 7U);
  EXPECT_EQ(call->command, "desktop_info");
  EXPECT_EQ(std::get<json>(call->body), (json{{"x", {1, 2}}}));
}

TEST(ReadPageCall, BytesAndMissingArguments) {
  auto bytes = read_page_call(envelope({{"i", 1}, {"c", "upload"}, {"b", "AP8H"}}));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->body),
            (std::vector<std::uint8_t>{0, 255, 7}));
  auto none = read_page_call(envelope({{"i", 2}, {"c", "ping"}}));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(std::get<json>(none->body), json::object());
}

// Faults: with a document and an id the call is answered with the reason; without, it is dropped.
TEST(ReadPageCall, FaultsSayWhomToAnswer) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* what;
    std::string message;
    bool answerable;
    std::string reason;
  };
  const Case cases[] = {
      {"not JSON", "{", false, "unreadable channel message"},
      {"no token", json{{"u", "https://a.example/"}, {"m", "{}"}}.dump(), false,
       "unreadable channel message"},
      {"a token of the wrong form", envelope({{"i", 1}, {"c", "x"}}, "ABC"), false,
       "unreadable channel message"},
      {"no id", envelope({{"c", "x"}}), false, "unreadable call"},
      {"a negative id", envelope({{"i", -1}, {"c", "x"}}), false, "unreadable call"},
      {"no command", envelope({{"i", 1}}), true, "the call names no command"},
      {"an unreadable page URL", envelope({{"i", 1}, {"c", "x"}}, kToken, "not a url"), true,
       "the calling page's address cannot be read"},
      {"arguments too deep", envelope({{"i", 1}, {"c", "x"}, {"a", deep}}), true,
       "the call's arguments cannot be read: nested too deeply"},
      {"bytes that are not Base64", envelope({{"i", 1}, {"c", "x"}, {"b", "!!"}}), true,
       "the call's bytes cannot be read"},
  };
  for (const auto& c : cases) {
    auto call = read_page_call(c.message);
    ASSERT_FALSE(call.has_value()) << c.what;
    EXPECT_EQ(call.error().reason, c.reason) << c.what;
    EXPECT_EQ(call.error().document.has_value() && call.error().id.has_value(), c.answerable)
        << c.what;
  }
}

TEST(Scripts, AnswersAndEventsAreAddressedToOneDocumentAsStringLiterals) {
  // Quotes, a closing script tag and a line separator stay inside the string literal.
  const std::string tricky = "\"</script>\u2028\\";
  EXPECT_EQ(answer_script(kToken, 3, InvokeAnswer{true, json(tricky).dump()}),
            "window.__desktopRelay && window.__desktopRelay.answer(\"" + kToken + "\",3,true," +
                json(json(tricky).dump()).dump() + ");");
  const detail::PageEvent event{.event = "a:b",
                                .event_id = 5,
                                .handler = 9,
                                .payload = nlohmann::ordered_json{{"k", 1}, {"b", 2}}};
  // The payload's members keep the order they were written in.
  EXPECT_EQ(event_script(kToken, event),
            "window.__desktopRelay && window.__desktopRelay.event(\"" + kToken + "\",9," +
                json(R"({"event":"a:b","id":5,"payload":{"k":1,"b":2}})").dump() + ");");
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
  // A document first heard of after the commit is the new one.
  EXPECT_TRUE(ledger.admit("b"));
  EXPECT_FALSE(ledger.is_gone("b"));
  ledger.committed();
  EXPECT_FALSE(ledger.admit("b"));
  EXPECT_TRUE(ledger.admit("c"));
}

}  // namespace
}  // namespace framework::gtk
