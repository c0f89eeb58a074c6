// The request runner of the update service: every network request of an update operation runs
// through send_with_retry, which makes up to `max_attempts` attempts, each bounded by its own
// time-out and by the operation's deadline and cut short by the service's cancel flag, waits a
// growing, jittered backoff between them (at least the server's Retry-After), and writes an
// "update_request" record for every attempt's start and end. The channel manifest's request,
// fetch_update_manifest, is the request of every "metadata" attempt.
//
//   auto manifest = send_with_retry(
//       RequestRun{.log = service.log(), .operation = check, .phase = kPhaseMetadata,
//                  .cancel = nullptr, .policy = kMetadataRetryPolicy, .clock = app.clock()},
//       [&](const Attempt& attempt) {
//         return fetch_update_manifest(source, channel, attempt.abandon, attempt.time_left());
//       });
//
// A request is a callable taking the `Attempt` and answering std::expected<T, UpdateError>. It
// runs on the caller's thread, and no other thread watches it: it gives its transfer what is left
// of the attempt's time as the transfer's own time-out (Attempt::time_left()) and `abandon` as its
// stop token (support::http::Client::send), which is requested the moment the cancel flag is set
// or the run's stop is requested. A request must therefore return promptly once `abandon` is
// requested or its time is up. After a cancel the request's result is dropped; a failure that
// comes after the attempt's deadline is the attempt's time-out.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "framework/runtime.hpp"
#include "support/cancel_flag.hpp"
#include "support/http_client.hpp"
#include "updater/diagnostic_log.hpp"
#include "updater/policy.hpp"
#include "updater/preferences.hpp"
#include "updater/update_error.hpp"

namespace updater {

// The identity and deadline of one network-bound operation (a check, a re-verification, a
// download); the deadline bounds every request made for it.
struct UpdateOperation {
  std::string id;  // a version-4 UUID
  std::chrono::steady_clock::time_point deadline;
};

// A fresh id; the deadline is now on `clock` plus `budget` (saturating).
UpdateOperation new_update_operation(const framework::Clock& clock,
                                     std::chrono::nanoseconds budget);

struct RetryPolicy {
  std::chrono::nanoseconds attempt_timeout;  // the longest one attempt may run
  std::chrono::nanoseconds base_delay;       // the wait after failed attempt n is n x this + jitter
  std::uint32_t max_attempts;                // counted from 1
};

// The channel manifest and the update component's check.
inline constexpr RetryPolicy kMetadataRetryPolicy{std::chrono::seconds(15), std::chrono::seconds(1),
                                                  3};
// The installer package.
inline constexpr RetryPolicy kPackageRetryPolicy{std::chrono::seconds(1200),
                                                 std::chrono::seconds(1), 2};

// The phases that name requests in the records.
inline constexpr std::string_view kPhaseMetadata = "metadata";
inline constexpr std::string_view kPhasePluginCheck = "plugin_check";
inline constexpr std::string_view kPhasePackage = "package";

inline constexpr std::string_view kUpdateCancelled = "UPDATE_CANCELLED";
inline constexpr std::string_view kUpdateBudgetExhausted = "UPDATE_BUDGET_EXHAUSTED";

// What one attempt's request is told.
struct Attempt {
  std::uint32_t number = 1;
  std::chrono::steady_clock::time_point deadline;  // on the run's clock
  std::stop_token abandon;  // requested when a cancel or the run's stop ends the attempt
  framework::Clock* clock = nullptr;  // the run's

  // What is left of the attempt's time now, in whole milliseconds rounded up (at least 1, so
  // that a time-out made of it always ends): the time-out of a transfer that starts now.
  std::chrono::milliseconds time_left() const;
};

// One byte of jitter, read as 0 to 255 milliseconds.
using JitterSource = std::function<std::uint8_t()>;
// The first byte of a fresh random version-4 UUID (none of its fixed bits lie there).
std::uint8_t random_jitter_byte();

// The inputs of one run; everything referenced must outlive it.
struct RequestRun {
  DiagnosticLog& log;
  const UpdateOperation& operation;
  std::string_view phase;
  const support::CancelFlag* cancel = nullptr;  // the service's cancel flag, or none: only read
  RetryPolicy policy;
  framework::Clock& clock;
  JitterSource jitter = random_jitter_byte;
  // The application's shutdown, or the end of an operation the run is part of: it ends the run as
  // a cancel does, but without a closing record.
  std::stop_token stop = {};
};

// The wait after failed attempt `attempt`: base delay x attempt + jitter milliseconds, or the
// server's Retry-After when that is longer. Saturates instead of overflowing.
std::chrono::nanoseconds backoff_delay(const RetryPolicy& policy, std::uint32_t attempt,
                                       std::uint8_t jitter_ms,
                                       std::optional<RetryDelay> retry_after);

// The error of an attempt that ran out of its time: "UPDATE_NETWORK", kind timeout, retryable.
UpdateError attempt_timed_out_error();

enum class WaitEnd { cancelled, deadline, woken };

// Waits until `deadline` on `clock`, or until the cancel flag is set (also when it is set now; the
// flag wins over a deadline reached at the same moment) or `wake` is requested. Without a flag it
// only waits for the deadline or `wake`.
WaitEnd wait_for_cancel(const support::CancelFlag* cancel, framework::Clock& clock,
                        std::chrono::steady_clock::time_point deadline, std::stop_token wake);

namespace detail {
using AttemptBody = std::function<std::expected<void, UpdateError>(const Attempt&)>;
std::expected<void, UpdateError> run_with_retry(const RequestRun& run, const AttemptBody& body);
}  // namespace detail

// The value of the first attempt whose request succeeds, or an UpdateError: the last attempt's
// own, "UPDATE_CANCELLED" or "UPDATE_BUDGET_EXHAUSTED".
template <class Request>
requires std::invocable<Request&, const Attempt&>
auto send_with_retry(const RequestRun& run, Request request)
    -> std::invoke_result_t<Request&, const Attempt&> {
  using Result = std::invoke_result_t<Request&, const Attempt&>;
  using Value = typename Result::value_type;
  static_assert(std::is_same_v<typename Result::error_type, UpdateError>);

  if constexpr (std::is_void_v<Value>) {
    return detail::run_with_retry(
        run, [&](const Attempt& attempt) { return Result(std::invoke(request, attempt)); });
  } else {
    std::optional<Value> value;
    auto outcome = detail::run_with_retry(
        run, [&](const Attempt& attempt) -> std::expected<void, UpdateError> {
          auto result = std::invoke(request, attempt);
          if (!result) return std::unexpected(std::move(result.error()));
          value.emplace(std::move(*result));
          return {};
        });
    if (!outcome) return Result(std::unexpect, std::move(outcome.error()));
    return Result(std::in_place, std::move(*value));
  }
}

// --- The channel manifest -----------------------------------------------------------------------

inline constexpr std::string_view kUpdateManifestTooLarge = "UPDATE_MANIFEST_TOO_LARGE";
// The most body bytes a manifest may have; one more is refused before it is kept.
inline constexpr std::size_t kMaxManifestBytes = 1048576;
// The whole request, body included.
inline constexpr std::chrono::seconds kManifestRequestTimeout{15};

// Where manifests are fetched from and how each fetch's client is made: the build's update base
// URL and client settings in the program, a local server and its CA in tests.
struct ManifestSource {
  std::string base_url;  // an HTTPS origin without a path or trailing slash
  support::http::Settings client;
};

// HTTPS only, the 15-second whole-request time-out, and `extra_ca` trusted besides the system's
// store. The client never follows redirects nor retries on its own.
support::http::Settings manifest_client_settings(
    std::optional<std::filesystem::path> extra_ca = std::nullopt);
// The build's update base URL; in development builds the extra CA of the environment, so that a
// local update server can be used.
ManifestSource program_manifest_source();

// One GET of the channel's manifest with a client of its own: status 200 only, at most 1048576
// body bytes, one JSON value, valid for the channel with an active distribution. Every failure
// is a fixed code: "UPDATE_CHANNEL_UNAVAILABLE", "UPDATE_HTTP_<status>" (with the server's
// Retry-After), "UPDATE_NETWORK", "UPDATE_MANIFEST_TOO_LARGE", "INVALID_UPDATE_MANIFEST", or the
// distribution control's. A stop requested through `abandon` ends it wherever it stands;
// `timeout`, when given and shorter than the client's, bounds the whole request instead.
std::expected<UpdateManifest, UpdateError> fetch_update_manifest(
    const ManifestSource& source, UpdateChannel channel, std::stop_token abandon = {},
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace updater
