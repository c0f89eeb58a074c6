// The request runner (attempts, the backoff and the records) and the channel manifest request
// that runs under it.
#include "updater/network.hpp"

#include <algorithm>
#include <limits>

#include "support/development_ca.hpp"
#include "support/json.hpp"
#include "support/time_math.hpp"
#include "support/uuid.hpp"

namespace updater {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

UpdateError cancelled_error() {
  return update_error_from_string(kUpdateCancelled);
}

UpdateError budget_exhausted_error() {
  return update_error_from_string(kUpdateBudgetExhausted);
}

bool cancel_requested(const RequestRun& run) {
  return (run.cancel != nullptr && run.cancel->load()) || run.stop.stop_requested();
}

milliseconds whole_ms(nanoseconds duration) {
  return std::chrono::duration_cast<milliseconds>(std::max(duration, nanoseconds::zero()));
}

// The cancel flag's token for one attempt or wait, or a token that never stops without a flag.
std::stop_token cancel_token(const RequestRun& run) {
  return run.cancel != nullptr ? run.cancel->token() : std::stop_token();
}

// One attempt: the request on this thread, its transfer bounded by the attempt's time and
// abandoned at once by a cancel or the run's stop, both of which win over whatever the request
// answers.
std::expected<void, UpdateError> run_attempt(const RequestRun& run, const detail::AttemptBody& body,
                                             std::uint32_t number, TimePoint deadline) {
  const std::stop_token cancelled = cancel_token(run);
  if (cancelled.stop_requested() || run.stop.stop_requested()) {
    return std::unexpected(cancelled_error());
  }

  std::stop_source abandon;
  const auto request_abandon = [&] { abandon.request_stop(); };
  const std::stop_callback on_cancel(cancelled, request_abandon);
  const std::stop_callback on_stop(run.stop, request_abandon);
  auto result = body(Attempt{
      .number = number, .deadline = deadline, .abandon = abandon.get_token(), .clock = &run.clock});
  if (abandon.stop_requested()) return std::unexpected(cancelled_error());
  if (!result && run.clock.steady_now() >= deadline) {
    return std::unexpected(attempt_timed_out_error());
  }
  return result;
}

}  // namespace

UpdateOperation new_update_operation(const framework::Clock& clock, nanoseconds budget) {
  return {support::new_uuid_v4(), support::saturating_add(clock.steady_now(), budget)};
}

std::uint8_t random_jitter_byte() {
  const std::string uuid = support::new_uuid_v4();
  const auto nibble = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  return static_cast<std::uint8_t>(nibble(uuid[0]) << 4 | nibble(uuid[1]));
}

nanoseconds backoff_delay(const RetryPolicy& policy, std::uint32_t attempt, std::uint8_t jitter_ms,
                          std::optional<RetryDelay> retry_after) {
  const auto base = std::max(policy.base_delay, nanoseconds::zero()).count();
  const auto factor = static_cast<nanoseconds::rep>(attempt);
  const nanoseconds scaled =
      factor != 0 && base > std::numeric_limits<nanoseconds::rep>::max() / factor
          ? nanoseconds::max()
          : nanoseconds(base * factor);
  nanoseconds delay = support::saturating_add(
      scaled, std::chrono::duration_cast<nanoseconds>(milliseconds(jitter_ms)));
  if (retry_after && *retry_after > delay) delay = *retry_after;
  return delay;
}

UpdateError attempt_timed_out_error() {
  return UpdateError{.code = std::string(kUpdateNetwork),
                     .causes = {kOperationTimedOut},
                     .retry_after = std::nullopt,
                     .kind = UpdateErrorKind::timeout,
                     .http_status = std::nullopt,
                     .retryable = true,
                     .detail = std::nullopt};
}

std::chrono::milliseconds Attempt::time_left() const {
  const nanoseconds left =
      std::max<nanoseconds>(deadline - clock->steady_now(), nanoseconds::zero());
  return std::max(std::chrono::ceil<milliseconds>(left), milliseconds(1));
}

WaitEnd wait_for_cancel(const support::CancelFlag* cancel, framework::Clock& clock,
                        TimePoint deadline, std::stop_token wake) {
  const std::stop_token cancelled = cancel != nullptr ? cancel->token() : std::stop_token();
  // One token for the sleep, stopped by either.
  std::stop_source ended;
  const auto end_sleep = [&] { ended.request_stop(); };
  const std::stop_callback on_cancel(cancelled, end_sleep);
  const std::stop_callback on_wake(wake, end_sleep);
  for (;;) {
    if (cancelled.stop_requested()) return WaitEnd::cancelled;
    const TimePoint now = clock.steady_now();
    if (now >= deadline) return WaitEnd::deadline;
    if (wake.stop_requested()) return WaitEnd::woken;
    clock.sleep_for(deadline - now, ended.get_token());
  }
}

namespace detail {

std::expected<void, UpdateError> run_with_retry(const RequestRun& run, const AttemptBody& body) {
  const UpdateOperation& operation = run.operation;
  for (std::uint32_t attempt = 1;; ++attempt) {
    // Checks before an attempt end the run without a record.
    if (attempt > run.policy.max_attempts) return std::unexpected(budget_exhausted_error());
    if (cancel_requested(run)) return std::unexpected(cancelled_error());
    const TimePoint start = run.clock.steady_now();
    if (start >= operation.deadline) return std::unexpected(budget_exhausted_error());

    append_diagnostic_log(run.log, request_started_record(operation.id, run.phase, attempt));
    const TimePoint attempt_deadline =
        std::min(support::saturating_add(start, run.policy.attempt_timeout), operation.deadline);
    auto outcome = run_attempt(run, body, attempt, attempt_deadline);
    if (outcome) {
      append_diagnostic_log(run.log,
                            request_succeeded_record(operation.id, run.phase, attempt,
                                                     whole_ms(run.clock.steady_now() - start)));
      return {};
    }

    UpdateError error = std::move(outcome.error());
    // A run that its stop ended goes without a closing record: the application is stopping, or
    // the operation around it has already ended and speaks for both.
    if (run.stop.stop_requested()) return std::unexpected(cancelled_error());
    const nanoseconds delay = backoff_delay(run.policy, attempt, run.jitter(), error.retry_after);
    const TimePoint now = run.clock.steady_now();
    // Compared as "delay < time left", which cannot overflow however long the delay is.
    const bool retry = error.retryable && attempt < run.policy.max_attempts &&
                       now < operation.deadline && delay < operation.deadline - now;
    append_diagnostic_log(run.log, request_failed_record(operation.id, run.phase, attempt,
                                                         whole_ms(run.clock.steady_now() - start),
                                                         error, retry, whole_ms(delay)));
    if (!retry) return std::unexpected(std::move(error));

    const TimePoint wake_at = support::saturating_add(run.clock.steady_now(), delay);
    if (wait_for_cancel(run.cancel, run.clock, wake_at, run.stop) != WaitEnd::deadline) {
      if (run.stop.stop_requested()) return std::unexpected(cancelled_error());
      append_diagnostic_log(run.log, request_cancelled_record(operation.id, run.phase, attempt));
      return std::unexpected(cancelled_error());
    }
  }
}

}  // namespace detail

namespace {

UpdateError transport_error(const support::http::Error& error) {
  return classify_update_error(error, error.timed_out);
}

// A header value is used only when every byte is visible ASCII or a tab.
bool is_visible_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

}  // namespace

support::http::Settings manifest_client_settings(std::optional<std::filesystem::path> extra_ca) {
  support::http::Settings settings;
  settings.allowed_schemes = {"https"};
  settings.timeout = std::chrono::duration_cast<milliseconds>(kManifestRequestTimeout);
  settings.extra_ca_file = std::move(extra_ca);
  return settings;
}

ManifestSource program_manifest_source() {
  return {std::string(update_base_url()),
          manifest_client_settings(support::extra_ca_from_environment())};
}

std::expected<UpdateManifest, UpdateError> fetch_update_manifest(
    const ManifestSource& source, UpdateChannel channel, std::stop_token abandon,
    std::optional<milliseconds> timeout) {
  // A client of its own for every fetch: nothing is shared with another request.
  auto client = support::http::Client::make(source.client);
  if (!client) return std::unexpected(transport_error(client.error()));

  auto response = client->send({.method = "GET",
                                .url = update_manifest_url(source.base_url, channel),
                                .headers = {{"Cache-Control", "no-cache"}},
                                .timeout = timeout},
                               abandon);
  if (!response) return std::unexpected(transport_error(response.error()));

  if (response->status() != 200) {
    // Decided from the head alone; the body is never read.
    std::optional<std::string> retry_after = response->header("Retry-After");
    if (retry_after && !is_visible_header_text(*retry_after)) retry_after.reset();
    return std::unexpected(http_status_error(response->status(), parse_retry_after(retry_after)));
  }

  // The limit is checked before a frame is kept, so memory never holds more than the limit.
  std::string body;
  for (;;) {
    auto frame = response->next_frame();
    if (!frame) return std::unexpected(transport_error(frame.error()));
    if (!*frame) break;
    if ((*frame)->size() > kMaxManifestBytes - body.size()) {
      return std::unexpected(update_error_from_string(kUpdateManifestTooLarge));
    }
    body += **frame;
  }

  auto manifest = support::parse_strict(body);
  if (!manifest) return std::unexpected(update_error_from_string(kInvalidUpdateManifest));
  if (auto valid = validate_update_manifest(*manifest, channel, source.base_url); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (auto active = evaluate_update_control(*manifest); !active) {
    return std::unexpected(std::move(active.error()));
  }
  return std::move(*manifest);
}

}  // namespace updater
