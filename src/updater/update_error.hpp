// The one failure value of the update service, from where a failure happens to where it is
// published, and the rules that make it from codes, HTTP statuses, transport failures of the HTTP
// client and failures of the update component.
//
//   update_error_from_string("UPDATE_BUSY")       code "UPDATE_BUSY", kind policy
//   update_error_with_detail("UPDATE_SAVE_FAILED", page_text)   "UPDATE_SAVE_FAILED: <page_text>"
//   external_update_error(url_error_text)         published exactly as the URL parser wrote it
//   http_status_error(503, parse_retry_after(h))  "UPDATE_HTTP_503", retryable, with the delay
//   classify_update_error(client_error, timed_out)  "UPDATE_NETWORK" with fixed cause phrases
//   describe_update_error(e)                      the text published in the page's `error`
//
// Nothing that comes from the network enters a value: codes are checked UPPER_SNAKE words of the
// program and causes are phrases from a fixed table. Text from elsewhere (the page's save failure,
// the system's description of a failed write, the update component's or the URL parser's text)
// travels only as a detail that the page is shown; the diagnostic log keeps the code alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/updater.hpp"
#include "support/http_client.hpp"

namespace updater {

enum class UpdateErrorKind : std::uint8_t {
  policy,       // made from a code
  http,         // a response whose status is not 200
  transport,    // a transport failure
  timeout,      // a transport failure the client calls a time-out, or an attempt's time-out
  certificate,  // a transport failure whose chain mentions a certificate problem
  external,     // known only by a text from outside the service, which is published as it came
};

// "policy", "http", "transport", "timeout", "certificate", "external".
std::string_view to_string(UpdateErrorKind kind) noexcept;

// Wait durations (the server's Retry-After) are clamped at this type's limit, about 292 years.
using RetryDelay = std::chrono::nanoseconds;

struct UpdateError {
  std::string code;
  std::vector<std::string_view> causes;  // phrases of the fixed table, outermost level first
  std::optional<RetryDelay> retry_after;
  UpdateErrorKind kind = UpdateErrorKind::policy;
  std::optional<std::uint16_t> http_status;
  bool retryable = false;
  // Text from outside the service that the published text carries: after the code and ": "
  // ("UPDATE_SAVE_FAILED: " and the page's text), or, for kind external, alone.
  std::optional<std::string> detail;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// Most levels of a transport failure that are classified; deeper ones are ignored.
inline constexpr std::size_t kMaxErrorCauses = 12;
// Longest accepted code, in bytes.
inline constexpr std::size_t kMaxErrorCodeLength = 80;

inline constexpr std::string_view kUpdateFailed = "UPDATE_FAILED";
inline constexpr std::string_view kUpdateNetwork = "UPDATE_NETWORK";
inline constexpr std::string_view kUpdateChannelUnavailable = "UPDATE_CHANNEL_UNAVAILABLE";
inline constexpr std::string_view kUpdateSignatureInvalid = "UPDATE_SIGNATURE_INVALID";
inline constexpr std::string_view kUpdatePluginFailed = "UPDATE_PLUGIN_FAILED";
// The single cause of an attempt that ran out of its own time.
inline constexpr std::string_view kOperationTimedOut = "operation timed out";

// The part of `text` before its first ":" when that part is 1 to 80 bytes of A-Z, 0-9 and "_";
// "UPDATE_FAILED" otherwise. Nothing is trimmed.
UpdateError update_error_from_string(std::string_view text);

// `code` (by the rule above) with `detail`, text from outside the service: "CODE: detail".
UpdateError update_error_with_detail(std::string_view code, std::string detail);

// A failure that another part of the program reported as text (the URL parser, the framework, the
// page checks, the host activity gate): a text that is a code alone is that code; any other is
// kept whole (kind external, code "UPDATE_FAILED") and published exactly as it came.
UpdateError external_update_error(std::string text);

// The published text: the code alone; "CODE: kind (cause -> cause)" with causes; "CODE: detail"
// with a detail; an external failure's own text.
std::string describe_update_error(const UpdateError& error);

// The error of a response whose status is not 200: 404 is "UPDATE_CHANNEL_UNAVAILABLE", anything
// else "UPDATE_HTTP_<status>", retryable for 408, 429, 500, 502, 503 and 504 only.
UpdateError http_status_error(std::uint16_t status, std::optional<RetryDelay> retry_after);

// A Retry-After header value as a wait: a count of seconds ("+" allowed, must fit 64 bits), or an
// HTTP-date (time until it, zero when it is not in the future). Anything else: no wait.
std::optional<RetryDelay> parse_retry_after(std::optional<std::string_view> value);
std::optional<RetryDelay> parse_retry_after(std::optional<std::string_view> value,
                                            std::chrono::system_clock::time_point now);

// "UPDATE_NETWORK" with one cause phrase per level of the client's failure (at most 12).
// `is_timeout` is the client's own verdict on the failure.
UpdateError classify_update_error(const support::http::Error& failure, bool is_timeout);

// A failure of the update component as it reaches the service: signature failures give
// "UPDATE_SIGNATURE_INVALID", client failures are classified with the client's own time-out
// verdict, everything else is "UPDATE_PLUGIN_FAILED". The component's own text is for people
// reading a debugger only; it never enters an UpdateError.
UpdateError map_updater_plugin_error(framework::UpdateComponentError error);

// A failure with one of the program's codes, as the service's steps and commands answer it in a
// std::expected<T, UpdateError>.
inline std::unexpected<UpdateError> failure(std::string_view code) {
  return std::unexpected(update_error_from_string(code));
}

}  // namespace updater
