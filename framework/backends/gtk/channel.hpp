// The page side of the command channel on WebKitGTK, and the native bookkeeping that goes with it:
// the two document-start scripts, the reading of the relay's messages, the lines that carry
// answers and events back, and the ledger of which top-level documents may still call. Nothing
// here touches GTK, so it is tested on its own.
//
// The messages are flat text, so that nothing is wrapped in JSON twice:
//   page -> relay    one or more calls, one per line: <id><kind><command as a JSON string><payload>
//                    where kind `a` has the arguments' JSON text as payload, `b` their bytes in
//                    Base64
//   relay -> native  <document token, 32 hex digits><document URL>\n<the page's lines>
//   native -> page   lines of `1<id> <JSON>` (resolve), `0<id> <JSON>` (reject) and
//                    `e<callback> <JSON event record>`: as the reply to the relay's message when
//                    they were given while its calls were served, else by a script run in the
//                    relay's world, which the addressed document alone takes up
// A URL's serialisation never holds a line break, nor does JSON text written by the page's
// JSON.stringify; line breaks in an answer's text (whitespace, where the text is JSON) become
// spaces.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "framework/detail/backend.hpp"
#include "framework/ipc.hpp"
#include "support/url.hpp"

namespace framework::gtk {

// The isolated script world the relay lives in, and its message handler there. Page scripts run in
// the main world and cannot reach either; nor can any sub-frame, as nothing is injected there.
inline constexpr const char* kRelayWorld = "desktop-channel";
inline constexpr const char* kMessageHandler = "channel";

// Main world, top-level document only, before every other script: defines
// `window.__DESKTOP_CHANNEL__` (frozen, not enumerable) with invoke, registerCallback and
// unregisterCallback. Calls made in one task leave together, at its end.
std::string_view page_channel_script();
// The isolated world of the top-level document: forwards the page's calls to the native side with
// the document's own token and URL, and hands answers and events addressed to that token back.
std::string_view relay_script();

// A message of the relay as it came: the calling document's token and URL, and its call lines.
struct RelayMessage {
  std::string_view document;
  std::string_view url;
  std::string_view calls;
};
// Nothing when the message is not the relay's (no one to answer).
std::optional<RelayMessage> read_relay_message(std::string_view message);

// One call line of the page.
struct PageCall {
  std::uint64_t id = 0;  // the page's number for the call
  std::string command;
  InvokeBody body;
};

// A call that cannot be served. With an id it is rejected with `reason`; without one there is no
// one to answer and it is dropped.
struct CallFault {
  std::optional<std::uint64_t> id;
  std::string reason;
};

std::expected<PageCall, CallFault> read_call(std::string_view line);

// Lines for a document: the answer of call `id`, or an event for one of its callbacks.
void append_answer(std::string& lines, std::uint64_t id, const InvokeAnswer& answer);
void append_event(std::string& lines, const detail::PageEvent& event);
// The script for the relay's world that hands `lines` to `document`; another document ignores it.
std::string delivery_script(std::string_view document, std::string_view lines);

// Which top-level documents of one webview may still call, by their tokens. A document becomes
// known by its first call; when a new top-level document commits, every document known until then
// is gone for good (a document restored from a cache would be one too, so the webview keeps none).
class DocumentLedger {
 public:
  // A new top-level document replaced the previous ones.
  void committed();
  // Whether a call from `document` may be served; false once that document has been replaced.
  bool admit(const std::string& document);
  bool is_gone(const std::string& document) const;
  // The URL `href` of the admitted `document`, read once for as long as the document keeps it;
  // nothing when it is not a URL.
  const support::Url* url(const std::string& document, std::string_view href);

  // The document that registered the page callback `handler` (for event delivery).
  void remember_callback(std::uint64_t handler, const std::string& document);
  std::optional<std::string> callback_document(std::uint64_t handler) const;

 private:
  static constexpr std::size_t kGoneKept = 256;
  struct Known {
    std::string href;                 // the URL the document called from last
    std::optional<support::Url> url;  // href, read; nothing when it is not a URL
    bool read = false;
  };
  std::map<std::string, Known, std::less<>> live_;  // known since the last commit
  std::set<std::string> gone_;                      // replaced; bounded by gone_order_
  std::deque<std::string> gone_order_;              // oldest first
  std::map<std::uint64_t, std::string> callbacks_;  // page callback -> document, since the commit
};

}  // namespace framework::gtk
