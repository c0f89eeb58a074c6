// libFuzzer target for the GTK backend's reader of the messages its page relay sends (the reader
// is plain code; no display is needed). Any message is read as a call or refused, and a refusal
// names a document only when it can be answered. A call read, written again as the relay writes
// it, reads back as the same call. The scripts that carry answers back to the page are valid UTF-8
// without raw control characters, whatever the answer's text holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/backends/gtk/channel.hpp"
#include "fuzz/invariant.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace {

using framework::gtk::PageCall;
using fuzz::require;

// The relay's message for `call`: {d, u, m} with m the page's own {i, c, a} or {i, c, b}.
std::string relay_message(const PageCall& call) {
  nlohmann::json inner = {{"i", call.id}, {"c", call.command}};
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body)) {
    inner["b"] = support::base64_encode(*bytes);
  } else {
    inner["a"] = std::get<nlohmann::json>(call.body).dump();
  }
  return nlohmann::json{{"d", call.document}, {"u", call.url.href()}, {"m", inner.dump()}}.dump();
}

bool is_script_text(std::string_view script) {
  if (!support::is_valid_utf8(script)) return false;
  for (const char c : script) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message = fuzz::as_text(data, size);
  const auto call = framework::gtk::read_page_call(message);
  if (!call) {
    const auto& fault = call.error();
    require(!fault.reason.empty(), "a refusal without a reason");
    require(!fault.id || fault.document, "a refusal with a call id but no document");
    return 0;
  }

  require(call->document.size() == 32 &&
              call->document.find_first_not_of("0123456789abcdef") == std::string::npos,
          "a call from a document without a token", call->document);
  const std::string again_text = relay_message(*call);
  const auto again = framework::gtk::read_page_call(again_text);
  require(again.has_value(), "a call written again is refused", again_text);
  require(again->document == call->document && again->url.href() == call->url.href() &&
              again->id == call->id && again->command == call->command && again->body == call->body,
          "a call written again reads back as another", again_text);

  const std::string answer = framework::gtk::answer_script(
      call->document, call->id, framework::InvokeAnswer{.ok = true, .json = std::string(message)});
  require(is_script_text(answer), "an answer script that is not clean text");
  const framework::detail::PageEvent event{
      .event = call->command, .event_id = call->id, .handler = call->id, .payload = call->command};
  require(is_script_text(framework::gtk::event_script(call->document, event)),
          "an event script that is not clean text");
  return 0;
}
