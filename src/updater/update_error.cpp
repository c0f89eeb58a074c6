// Update errors: the code rule, the published text, HTTP statuses, Retry-After and the
// classification of transport failures into fixed cause phrases.
#include "updater/update_error.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "support/http_date.hpp"
#include "support/time_math.hpp"

namespace updater {
namespace {

// Turns failures of several kinds into one UpdateError and renders that value as text. Plain texts
// go through code_of, which swaps anything that is not a valid code for kUpdateFailed. Transport
// failures go level by level through classify_level, and classify_update_error merges the verdicts
// into one kind and one retryable flag. map_updater_plugin_error sits on top and picks one of
// these two routes. The functions share no mutable state, so they need no order of calls.
bool is_code_byte(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Without a colon, find gives npos and substr takes the whole text. "UPDATE_BUSY: later" gives
// "UPDATE_BUSY", while "Update: x" falls back to kUpdateFailed because of its lower-case letters.
std::string code_of(std::string_view text) {
  const std::string_view head = text.substr(0, text.find(':'));
  if (head.empty() || head.size() > kMaxErrorCodeLength ||
      !std::ranges::all_of(head, is_code_byte)) {
    return std::string(kUpdateFailed);
  }
  return std::string(head);
}

// Does not check the code: callers pass one that code_of accepted or a constant. The kind stays at
// its default, policy, and retryable at false.
UpdateError policy_error(std::string code) {
  UpdateError error;
  error.code = std::move(code);
  return error;
}

bool is_retryable_status(std::uint16_t status) noexcept {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

// The result is a view into the argument, so it must not outlive that text. For " 120 " first is 1
// and last is 3, which gives a length of 3.
std::string_view trim_ascii_space(std::string_view text) noexcept {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// "+"? digits, fitting 64 bits unsigned.
std::optional<std::uint64_t> delta_seconds(std::string_view text) noexcept {
  // std::from_chars refuses a leading "+", so it is removed here. Just one is: "++5" still fails
  // the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  // The empty test is needed because all_of holds for an empty range; it catches both "" and "+".
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too large for 64 bits, such as 18446744073709551616, end here with no value instead of
  // a wrapped one.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Changes A-Z alone and ignores the locale, so bytes of multi-byte characters pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
  });
}

// The phrase views string literals, so it stays valid when it is copied into UpdateError::causes
// and the verdict is gone.
struct LevelVerdict {
  std::string_view phrase;
  bool certificate = false;
  bool retryable = false;
};

LevelVerdict io_verdict(support::http::IoErrorKind kind) noexcept {
  using Kind = support::http::IoErrorKind;
  switch (kind) {
    case Kind::connection_refused:
      return {"connection refused", false, true};
    case Kind::connection_reset:
      return {"connection reset", false, true};
    case Kind::connection_aborted:
      return {"connection aborted", false, true};
    case Kind::broken_pipe:
      return {"broken pipe", false, true};
    case Kind::timed_out:
      return {kOperationTimedOut, false, true};
    case Kind::unexpected_eof:
      return {"unexpected end of stream", false, true};
    case Kind::other:
      break;
  }
  return {"unclassified I/O error (details omitted)", false, false};
}

// One level of a failure chain to its phrase: the first test that holds, in table order.
LevelVerdict classify_level(const support::http::ErrorLevel& level) {
  // The needles below are written in lower case because they are compared with this lowered copy.
  const std::string text = ascii_lower(level.text);
  // Tested before the I/O kind, so a level that mentions a certificate counts as a certificate
  // failure even when it also carries a retryable kind such as connection_reset.
  if (contains_any(text, {"certificate", "unknownissuer", "invalid peer"})) {
    return {"certificate validation failed", true, false};
  }
  if (contains_any(text, {"tls handshake eof"})) return {"tls handshake eof", false, true};
  // A level with an I/O kind is decided here, even for Kind::other, so its text does not reach the
  // tests below.
  if (level.io_kind) return io_verdict(*level.io_kind);
  if (contains_any(text, {"connection closed before message completed",
                          "end of file before message length reached"})) {
    return {"response body interrupted", false, true};
  }
  // From here on the verdicts leave both flags false: such a level does not make the failure
  // retryable, but another level of the chain still can.
  if (contains_any(text, {"dns error"})) return {"DNS resolution failed"};
  if (contains_any(text, {"client error (connect)"})) return {"client connect error"};
  if (contains_any(text, {"error sending request"})) return {"request send failed"};
  if (contains_any(text, {"error decoding response body", "error reading a body"})) {
    return {"response body read failed"};
  }
  return {"unclassified cause (details omitted)"};
}

}  // namespace

std::string_view to_string(UpdateErrorKind kind) noexcept {
  switch (kind) {
    case UpdateErrorKind::policy:
      return "policy";
    case UpdateErrorKind::http:
      return "http";
    case UpdateErrorKind::transport:
      return "transport";
    case UpdateErrorKind::timeout:
      return "timeout";
    case UpdateErrorKind::certificate:
      return "certificate";
    case UpdateErrorKind::external:
      return "external";
  }
  return "policy";
}

UpdateError update_error_from_string(std::string_view text) {
  return policy_error(code_of(text));
}

// A code that breaks the rule becomes kUpdateFailed, but the detail is kept. The kind stays
// policy, so the text is published after the code.
UpdateError update_error_with_detail(std::string_view code, std::string detail) {
  UpdateError error = update_error_from_string(code);
  error.detail = std::move(detail);
  return error;
}

UpdateError external_update_error(std::string text) {
  // Equality holds when the whole text is a valid code. "UPDATE_BUSY: later" yields "UPDATE_BUSY",
  // which differs from the text, so it is kept whole as external.
  if (code_of(text) == text) return policy_error(std::move(text));
  UpdateError error = policy_error(std::string(kUpdateFailed));
  error.kind = UpdateErrorKind::external;
  error.detail = std::move(text);
  return error;
}

std::string describe_update_error(const UpdateError& error) {
  if (error.kind == UpdateErrorKind::external) return error.detail.value_or(std::string());
  std::string text = error.code;
  // Causes take precedence: an error with both causes and a detail shows the causes alone. Two
  // causes read like "UPDATE_NETWORK: timeout (request send failed -> operation timed out)".
  if (!error.causes.empty()) {
    text += ": ";
    text += to_string(error.kind);
    text += " (";
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
      if (i > 0) text += " -> ";
      text += error.causes[i];
    }
    text += ')';
  } else if (error.detail) {
    text += ": ";
    text += *error.detail;
  }
  return text;
}

UpdateError http_status_error(std::uint16_t status, std::optional<RetryDelay> retry_after) {
  const bool not_found = status == 404;
  UpdateError error;
  error.code =
      not_found ? std::string(kUpdateChannelUnavailable) : "UPDATE_HTTP_" + std::to_string(status);
  // The delay is stored whatever the status is, so its presence does not mean that the error is
  // retryable.
  error.retry_after = retry_after;
  error.kind = UpdateErrorKind::http;
  error.http_status = status;
  error.retryable = !not_found && is_retryable_status(status);
  return error;
}

std::optional<RetryDelay> parse_retry_after(std::optional<std::string_view> value) {
  return parse_retry_after(value, std::chrono::system_clock::now());
}

std::optional<RetryDelay> parse_retry_after(std::optional<std::string_view> value,
                                            std::chrono::system_clock::time_point now) {
  if (!value) return std::nullopt;
  const std::string_view text = trim_ascii_space(*value);
  // Seconds are tried first; text that is no valid count, including one that overflows, goes on to
  // the date parser.
  if (const auto seconds = delta_seconds(text)) {
    return support::saturating_seconds<RetryDelay>(*seconds);
  }
  const auto now_ns = support::saturating_duration_cast<RetryDelay>(now.time_since_epoch());
  const std::int64_t now_unix = std::chrono::duration_cast<std::chrono::seconds>(now_ns).count();
  const auto date = support::parse_http_date(text, now_unix);
  if (!date) return std::nullopt;
  const auto instant = support::saturating_duration_cast<RetryDelay>(std::chrono::seconds(*date));
  // With now at 1000.4 s and a date of 1060 s the wait is 59.6 s. A date of 990 s gives a negative
  // difference, which the next line raises to zero.
  const RetryDelay until = support::saturating_sub(instant, now_ns);
  return std::max(until, RetryDelay::zero());
}

UpdateError classify_update_error(const support::http::Error& failure, bool is_timeout) {
  UpdateError error;
  error.code = std::string(kUpdateNetwork);
  error.kind = UpdateErrorKind::transport;
  bool certificate = false;
  bool retryable_hit = false;
  // Levels past the limit affect neither the causes nor the flags, so a certificate problem
  // mentioned there does not change the kind.
  const std::size_t depth = std::min(failure.levels.size(), kMaxErrorCauses);
  for (std::size_t i = 0; i < depth; ++i) {
    const LevelVerdict verdict = classify_level(failure.levels[i]);
    error.causes.push_back(verdict.phrase);
    certificate = certificate || verdict.certificate;
    retryable_hit = retryable_hit || verdict.retryable;
  }
  // A certificate problem at one level outranks the client's time-out verdict.
  if (certificate) {
    error.kind = UpdateErrorKind::certificate;
  } else if (is_timeout) {
    error.kind = UpdateErrorKind::timeout;
  }
  // One retryable level is enough, and a time-out counts even without levels. A certificate
  // problem overrides both, so a chain with a connection reset and a certificate failure is not
  // retryable.
  error.retryable = (is_timeout || retryable_hit) && !certificate;
  return error;
}

UpdateError map_updater_plugin_error(framework::UpdateComponentError error) {
  using Kind = framework::UpdateComponentError::Kind;
  switch (error.kind) {
    case Kind::signature_base64:
    case Kind::signature_not_text:
    case Kind::signature_verification:
      return update_error_from_string(kUpdateSignatureInvalid);
    case Kind::http_client:
      // A client failure that carries no client error cannot be classified and falls through to
      // kUpdatePluginFailed.
      if (error.client_error) {
        return classify_update_error(*error.client_error, error.client_error->timed_out);
      }
      break;
    case Kind::ended_by_caller:  // the download's caller maps its own reason before this
    case Kind::other:
      break;
  }
  return update_error_from_string(kUpdatePluginFailed);
}

}  // namespace updater
