// The page side of the command channel on WebKitGTK: the two document-start scripts (embedded from
// channel_page.js and channel_relay.js), reading the relay's messages, the delivery lines and
// script, and the ledger of live top-level documents.
#include "framework/backends/gtk/channel.hpp"

#include <algorithm>
#include <charconv>

#include "channel_scripts_embedded.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace framework::gtk {
namespace {

// Turns the relay's text into calls, and answers and events into text for the page. A message is
// split by read_relay_message, whose views point into the caller's buffer, and each call line then
// goes through read_call. In the other direction append_answer and append_event add lines to one
// string, which delivery_script can wrap as a script. DocumentLedger holds the lasting state:
// admit has to come before url, which looks among live documents alone, and committed retires them
// all and drops their callbacks.
constexpr std::size_t kTokenLength = 32;

// Upper-case hex digits are refused, so one token has one spelling and can be compared as plain
// text.
bool is_token(std::string_view text) {
  return text.size() == kTokenLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// `text` as a single-quoted JavaScript string literal: JSON text needs few escapes there. Control
// characters are escaped and ill-formed UTF-8 becomes U+FFFD, so the script is always clean text.
void append_js_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '\'';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A byte from 0x80 up belongs to a multi-byte sequence, which is copied or replaced as a
    // whole. The index moves on by the decoder's length in both cases, so the loop relies on that
    // length being at least 1.
    if (c >= 0x80) {
      const support::Utf8Sequence sequence = support::decode_utf8(text.substr(i));
      if (sequence.well_formed) {
        out.append(text.substr(i, sequence.length));
      } else {
        out += "\uFFFD";
      }
      i += sequence.length;
      continue;
    }
    // A backslash of the JSON text is doubled so that evaluating the literal gives the JSON back
    // unchanged: the two characters \n inside a JSON string go out as \\n.
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // A raw line break would end the literal with a syntax error. 0x0a has the halves 0 and 10,
      // so it is written \x0a.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '\'';
}

// The separator goes before a line and not after it, so the text has no trailing line break and
// the first line has none in front.
void start_line(std::string& lines) {
  if (!lines.empty()) lines += '\n';
}

// JSON text on one line: a line break can only be whitespace between its tokens.
void append_one_line(std::string& lines, std::string_view text) {
  // Replacing starts at the old end: the line breaks before it separate earlier lines and must
  // stay.
  const std::size_t start = lines.size();
  lines.append(text);
  std::replace(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end(), '\n', ' ');
}

}  // namespace

std::string_view page_channel_script() {
  return kChannelPageScript;
}

std::string_view relay_script() {
  return kChannelRelayScript;
}

std::optional<RelayMessage> read_relay_message(std::string_view message) {
  if (message.size() < kTokenLength || !is_token(message.substr(0, kTokenLength))) {
    return std::nullopt;
  }
  const std::size_t end = message.find('\n', kTokenLength);
  // The line break is required even when no calls follow it.
  if (end == std::string_view::npos) return std::nullopt;
  return RelayMessage{.document = message.substr(0, kTokenLength),
                      .url = message.substr(kTokenLength, end - kTokenLength),
                      .calls = message.substr(end + 1)};
}

std::expected<PageCall, CallFault> read_call(std::string_view line) {
  // The fault is filled in as reading proceeds: it has no id until the number is read, and its
  // reason changes with the part being read.
  CallFault fault{{}, "unreadable call"};
  std::uint64_t id = 0;
  // Reading stops at the first non-digit: 12a"save"{} gives 12 and leaves a"save"{}. A sign, a
  // missing number or one too large for 64 bits fails here, before there is an id to reject.
  const auto [after_id, failed] = std::from_chars(line.data(), line.data() + line.size(), id);
  if (failed != std::errc() || after_id == line.data()) return std::unexpected(fault);
  fault.id = id;
  line.remove_prefix(static_cast<std::size_t>(after_id - line.data()));
  if (line.empty() || (line[0] != 'a' && line[0] != 'b')) return std::unexpected(fault);
  const bool bytes = line[0] == 'b';
  line.remove_prefix(1);

  // The command, a JSON string: read in place unless it holds escapes.
  fault.reason = "the call names no command";
  if (line.empty() || line[0] != '"') return std::unexpected(fault);
  std::size_t end = 1;
  bool escaped = false;
  while (end < line.size() && line[end] != '"') {
    // The character after a backslash is skipped, so an escaped quote does not end the command. A
    // backslash at the very end moves the index past the size, which the check after the loop
    // catches.
    if (line[end] == '\\') {
      escaped = true;
      ++end;
    }
    ++end;
  }
  if (end >= line.size()) return std::unexpected(fault);
  PageCall call{.id = id, .command = {}, .body = nlohmann::json::object()};
  if (escaped) {
    auto command = support::parse_strict(line.substr(0, end + 1));
    if (!command || !command->is_string()) return std::unexpected(fault);
    call.command = command->get<std::string>();
  } else {
    call.command = std::string(line.substr(1, end - 1));
    // This path bypasses the JSON parser, so it makes the checks a JSON string needs itself: valid
    // UTF-8 and no raw control characters.
    const bool clean =
        support::is_valid_utf8(call.command) && std::ranges::none_of(call.command, [](char c) {
          return static_cast<unsigned char>(c) < 0x20;
        });
    if (!clean) return std::unexpected(fault);
  }
  // For "save"{} the closing quote is at 5: the command is the 4 characters from 1, and the
  // payload starts at 6.
  const std::string_view payload = line.substr(end + 1);

  if (bytes) {
    auto decoded = support::base64_decode(payload);
    if (!decoded) {
      fault.reason = "the call's bytes cannot be read";
      return std::unexpected(fault);
    }
    call.body = std::move(*decoded);
    return call;
  }
  auto value = support::parse_strict(payload);
  if (!value) {
    fault.reason =
        "the call's arguments cannot be read: " + std::string(support::to_text(value.error()));
    return std::unexpected(fault);
  }
  call.body = std::move(*value);
  return call;
}

// The flag and the id stand together without a space: a successful answer to call 12 starts with
// 112, read as 1 and then 12.
void append_answer(std::string& lines, std::uint64_t id, const InvokeAnswer& answer) {
  start_line(lines);
  lines += answer.ok ? '1' : '0';
  lines += std::to_string(id);
  lines += ' ';
  append_one_line(lines, answer.json);
}

void append_event(std::string& lines, const detail::PageEvent& event) {
  const nlohmann::ordered_json record = {
      {"event", event.event}, {"id", event.event_id}, {"payload", event.payload}};
  start_line(lines);
  lines += 'e';
  lines += std::to_string(event.handler);
  lines += ' ';
  // Without indentation the dump is one line, since line breaks inside strings are escaped. The
  // replace handler turns ill-formed UTF-8 into U+FFFD where the default would throw.
  lines += record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string delivery_script(std::string_view document, std::string_view lines) {
  // The guard makes the script do nothing, rather than throw, where the relay's object does not
  // exist.
  std::string script = "window.__desktopRelay&&window.__desktopRelay.deliver(";
  append_js_string(script, document);
  script += ',';
  append_js_string(script, lines);
  script += ");";
  return script;
}

void DocumentLedger::committed() {
  for (const auto& [document, known] : live_) {
    // A token is queued only when it is new to the set. Set and queue therefore hold the same
    // tokens, and dropping the front of one matches the erase in the other.
    if (gone_.insert(document).second) gone_order_.push_back(document);
  }
  live_.clear();
  callbacks_.clear();
  // The oldest are forgotten first: with 250 kept and 10 more retired, the 4 oldest go.
  while (gone_order_.size() > kGoneKept) {
    gone_.erase(gone_order_.front());
    gone_order_.pop_front();
  }
}

bool DocumentLedger::admit(const std::string& document) {
  if (gone_.contains(document)) return false;
  // A later call from the same document leaves its entry, and the URL read for it, untouched.
  live_.try_emplace(document);
  return true;
}

bool DocumentLedger::is_gone(const std::string& document) const {
  return gone_.contains(document);
}

const support::Url* DocumentLedger::url(const std::string& document, std::string_view href) {
  auto it = live_.find(document);
  if (it == live_.end()) return nullptr;
  Known& known = it->second;
  // A failed parse is remembered too, so a bad href is not parsed again at each call. The read
  // flag tells a fresh entry from one whose href really is empty.
  if (!known.read || known.href != href) {
    auto parsed = support::Url::parse(href);
    known.href = std::string(href);
    known.url = parsed ? std::optional<support::Url>(std::move(*parsed)) : std::nullopt;
    known.read = true;
  }
  // The pointer leads into the ledger's entry: it is good until the next commit, or until this
  // document calls with another href.
  return known.url ? &*known.url : nullptr;
}

void DocumentLedger::remember_callback(std::uint64_t handler, const std::string& document) {
  // A handler number registered again belongs to the document that registered it last.
  callbacks_.insert_or_assign(handler, document);
}

std::optional<std::string> DocumentLedger::callback_document(std::uint64_t handler) const {
  auto it = callbacks_.find(handler);
  if (it == callbacks_.end()) return std::nullopt;
  // Returned as a copy, so it outlives a commit that clears the map.
  return it->second;
}

}  // namespace framework::gtk
