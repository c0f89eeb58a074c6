// libFuzzer target for the GTK backend's reader of the messages its page relay sends (the reader
// is plain code; no display is needed). Any message is read or refused; each of its call lines is
// read as a call or refused, and a refusal names a call only when it can be answered. A call
// read, written again as the page writes it, reads back as the same call. The scripts that carry
// answers and events back to the page are valid UTF-8 without raw control characters, whatever
// the answer's text holds, and the lines in them are one per answer or event.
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

// The page's line for `call`: <id><a|b><command as a JSON string><arguments or Base64>.
std::string call_line(const PageCall& call) {
  std::string line = std::to_string(call.id);
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body);
  line += bytes != nullptr ? 'b' : 'a';
  line += nlohmann::json(call.command).dump();
  line += bytes != nullptr ? support::base64_encode(*bytes)
                           : std::get<nlohmann::json>(call.body).dump();
  return line;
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
  const auto relayed = framework::gtk::read_relay_message(message);
  if (!relayed) return 0;
  require(relayed->document.size() == 32 &&
              relayed->document.find_first_not_of("0123456789abcdef") == std::string::npos,
          "a message from a document without a token", relayed->document);
  require(relayed->url.find('\n') == std::string_view::npos, "a URL with a line break");

  std::string_view calls = relayed->calls;
  std::string lines;
  std::size_t expected_lines = 0;
  for (bool more = true; more;) {
    const std::size_t end = calls.find('\n');
    const std::string_view line = calls.substr(0, end);
    more = end != std::string_view::npos;
    if (more) calls.remove_prefix(end + 1);
    const auto call = framework::gtk::read_call(line);
    if (!call) {
      require(!call.error().reason.empty(), "a refusal without a reason");
      continue;
    }
    const std::string again_text = call_line(*call);
    const auto again = framework::gtk::read_call(again_text);
    require(again.has_value(), "a call written again is refused", again_text);
    require(again->id == call->id && again->command == call->command && again->body == call->body,
            "a call written again reads back as another", again_text);
    framework::gtk::append_answer(lines, call->id,
                                  framework::InvokeAnswer{.ok = true, .json = std::string(line)});
    const framework::detail::PageEvent event{.event = call->command,
                                             .event_id = call->id,
                                             .handler = call->id,
                                             .payload = call->command};
    framework::gtk::append_event(lines, event);
    expected_lines += 2;
  }
  if (expected_lines > 0) {
    std::size_t count = 1;
    for (const char c : lines) count += c == '\n' ? 1 : 0;
    require(count == expected_lines, "answers or events that are not one line each", lines);
  }
  require(is_script_text(framework::gtk::delivery_script(relayed->document, lines)),
          "a delivery script that is not clean text");
  require(is_script_text(framework::gtk::delivery_script(relayed->document, message)),
          "a delivery script that is not clean text");
  return 0;
}
