// The page side of the command channel on WebKitGTK, and the native bookkeeping that goes with it:
// the two document-start scripts, the reading of a call's message, the scripts that carry answers
// and events back, and the ledger of which top-level documents may still call. Nothing here
// touches GTK, so it is tested on its own.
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
// unregisterCallback.
std::string_view page_channel_script();
// The isolated world of the top-level document: forwards the page's calls to the native side with
// the document's own token and URL, and hands answers and events addressed to that token back.
std::string_view relay_script();

// One call as the relay forwarded it.
struct PageCall {
  std::string document;  // the token the calling document's relay chose
  support::Url url;      // the calling document's own URL when it called
  std::uint64_t id = 0;  // the page's number for the call
  std::string command;
  InvokeBody body;
};

// A call that cannot be served. With a document and an id it is rejected with `reason`;
// without them there is no one to answer and it is dropped.
struct CallFault {
  std::optional<std::string> document;
  std::optional<std::uint64_t> id;
  std::string reason;
};

std::expected<PageCall, CallFault> read_page_call(std::string_view message);

// Scripts for the relay's world that answer call `id` of `document`, or hand an event to one of
// its callbacks. A document other than `document` ignores them.
std::string answer_script(std::string_view document, std::uint64_t id, const InvokeAnswer& answer);
std::string event_script(std::string_view document, const detail::PageEvent& event);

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

  // The document that registered the page callback `handler` (for event delivery).
  void remember_callback(std::uint64_t handler, const std::string& document);
  std::optional<std::string> callback_document(std::uint64_t handler) const;

 private:
  static constexpr std::size_t kGoneKept = 256;
  std::set<std::string> live_;                      // known since the last commit
  std::set<std::string> gone_;                      // replaced; bounded by gone_order_
  std::deque<std::string> gone_order_;              // oldest first
  std::map<std::uint64_t, std::string> callbacks_;  // page callback -> document, since the commit
};

}  // namespace framework::gtk
