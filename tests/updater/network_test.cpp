// The request runner on virtual time: attempts, time-outs, deadlines, backoff with jitter and
// Retry-After, cancellation, and the records each attempt leaves.
#include "updater/network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/backends/headless/headless.hpp"
#include "support/cancel_flag.hpp"
#include "support/http_client.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/fixtures/uuid_form.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the fake request does in one attempt.
struct Step {
  // The default makes an empty `Step` a success. `error` is read just for the kind `error`.
  enum class Kind { value, error, hang } kind = Kind::value;
  UpdateError error{};
};

Step succeeds() {
  return {};
}
Step fails(UpdateError error) {
  return {Step::Kind::error, std::move(error)};
}
// Runs until the runner abandons it or the attempt's time is up, then returns a failure of its own
// (which the runner drops or reads as the attempt's time-out).
Step hangs() {
  return {Step::Kind::hang, {}};
}

// The failure that the tests use when an attempt should be retried; a 404 serves as the one that
// is not.
UpdateError http_503(std::optional<RetryDelay> retry_after = std::nullopt) {
  return http_status_error(503, retry_after);
}

// Answers the attempt number as its value.
class FakeRequest {
 public:
  // Counts its calls in the object itself, so tests pass it through `std::ref`; a copy inside the
  // runner would leave the test's counter at 0.
  explicit FakeRequest(std::vector<Step> steps) : steps_(std::move(steps)) {}

  std::expected<std::uint32_t, UpdateError> operator()(const Attempt& attempt) {
    // `at` throws when the runner makes more attempts than were scripted, so an extra attempt
    // cannot pass unnoticed.
    const Step step = steps_.at(calls_++);
    switch (step.kind) {
      case Step::Kind::value:
        // Returning the number shows which attempt the result came from: a 3 means that two
        // attempts went before it.
        return attempt.number;
      case Step::Kind::error:
        return std::unexpected(step.error);
      case Step::Kind::hang:
        break;
    }
    // As a transfer does with the time it is given: on the run's clock, so virtual time ends it.
    attempt.clock->sleep_for(attempt.deadline - attempt.clock->steady_now(), attempt.abandon);
    // No test expects this code, so a result that carries it would show that the runner took the
    // answer of a request it had given up.
    return std::unexpected(update_error_from_string("UPDATE_REQUEST_GAVE_UP"));
  }

  std::size_t calls() const { return calls_; }

 private:
  std::vector<Step> steps_;
  // A plain counter is enough, as the tests read it after the run has returned or its future has
  // been collected.
  std::size_t calls_ = 0;
};

// Most tests start `send_with_retry` on a second thread and drive it from the test thread. The run
// sleeps on the manual clock and writes records to the log file; `advance_when_waiting` reads both
// to learn how far the run has come, then moves time on. The finished log is compared through
// `summaries()`.
class RequestRunner : public testing::Test {
 protected:
  fixtures::TempDir dir;
  framework::headless::ManualClock clock;
  // Has to come after `dir`, which supplies its path. The helpers below rely on one JSON object
  // for each line.
  DiagnosticLog log{dir.path() / "updater.log"};
  support::CancelFlag cancel;
  std::deque<std::uint8_t> jitter;  // handed out in order; 0 once used up
  // The deadline is a point on the manual clock, not a duration, so it has to be set again in a
  // test that moves the clock and then starts another run.
  UpdateOperation operation{"0f8e5c1a-7d2b-4c3e-9a1f-2b3c4d5e6f70", clock.steady_now() + 50s};

  // Collects the fixture's parts for one run. A null `flag` means that no cancel flag is watched,
  // and the default `stop` is a token that can never be triggered. Set the deadline and fill
  // `jitter` before the run starts, because the run uses them from its own thread.
  RequestRun run(RetryPolicy policy, const support::CancelFlag* flag = nullptr,
                 std::stop_token stop = {}) {
    return RequestRun{.log = log,
                      .operation = operation,
                      .phase = kPhaseMetadata,
                      .cancel = flag,
                      .policy = policy,
                      .clock = clock,
                      .jitter =
                          [this] {
                            // A test without scripted bytes gets a backoff without jitter, so its
                            // waits are round numbers.
                            if (jitter.empty()) return std::uint8_t{0};
                            const std::uint8_t byte = jitter.front();
                            jitter.pop_front();
                            return byte;
                          },
                      .stop = stop};
  }

  // Parsing throws on a line that is cut short, so this is for a run that has ended. A log that
  // does not exist gives an empty list, which is what a run without attempts should leave.
  std::vector<json> records() const {
    std::vector<json> lines;
    std::ifstream in(log.path());
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // Used while the run is still writing: it counts line ends, so a record that is half written
  // does not count yet, and a missing file counts as 0.
  std::size_t record_count() const {
    std::ifstream in(log.path());
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  }

  // Once `count` records are written and the run waits on the clock, moves time on by `step`.
  void advance_when_waiting(std::size_t count, std::chrono::nanoseconds step) {
    // Measured on the real clock, because the manual one stands still until the test moves it.
    // Without the limit, a run that never sleeps would hang the test.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // Both conditions are needed. A record is written before the wait that follows it, so the
    // count alone could move time before the sleep begins, and the run would then sleep past the
    // step. A sleeper alone could be the previous wait that has not woken yet; the count tells the
    // two apart.
    while (record_count() < count || clock.sleepers() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the run never waited";
      std::this_thread::yield();
    }
    // A step of 0 leaves time as it is, which lets a test use this helper just to learn that the
    // run is waiting.
    clock.advance(step);
  }

  // Each record's outcome with the keys a case looks at.
  static json summary(const json& record) {
    // Leaves out the fields that differ between runs, such as the time. The other keys are read
    // just for the outcomes that have them, since reading a missing key from a const json object
    // is not allowed.
    json s{{"outcome", record["outcome"]}, {"attempt", record["attempt"]}};
    if (record["outcome"] == "failed") {
      s["retry"] = record["retry"];
      s["delayMs"] = record["delayMs"];
      s["errorCode"] = record["errorCode"];
    }
    if (record["outcome"] == "succeeded") s["recovered"] = record["recovered"];
    return s;
  }

  std::vector<json> summaries() const {
    std::vector<json> out;
    for (const auto& record : records()) out.push_back(summary(record));
    return out;
  }
};

json started(int attempt) {
  return {{"outcome", "started"}, {"attempt", attempt}};
}
json succeeded(int attempt, bool recovered) {
  return {{"outcome", "succeeded"}, {"attempt", attempt}, {"recovered", recovered}};
}
// No delay means no retry: `retry` becomes false and `delayMs` a JSON null, not 0. Callers write
// `{}` for it.
json failed(int attempt, std::string code, std::optional<int> delay_ms) {
  return {{"outcome", "failed"},
          {"attempt", attempt},
          {"retry", delay_ms.has_value()},
          {"delayMs", delay_ms ? json(*delay_ms) : json()},
          {"errorCode", std::move(code)}};
}
json cancelled(int attempt) {
  return {{"outcome", "cancelled"}, {"attempt", attempt}};
}

// Runs whose requests answer at once: the only waits are the backoffs, driven by `waits`
// (records written before each wait, and how long it is).
TEST_F(RequestRunner, ScriptedRuns) {
  struct Case {
    std::string name;
    RetryPolicy policy;
    std::vector<Step> steps;
    std::vector<std::uint8_t> jitter;
    // The lengths have to match the backoffs. One that is too short leaves the run asleep, and one
    // that is too long is caught by `delayMs` in the records.
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> waits;
    // Holds the attempt's number on success, so it also says how many attempts were needed.
    std::expected<std::uint32_t, std::string> result;  // the value or the error's code
    std::vector<json> records;
  };
  // The backoff is 1000 ms times the attempt plus the jitter byte in milliseconds: attempt 2 with
  // byte 255 waits 2000 + 255 = 2255 ms. A failed attempt leaves two records, started and failed,
  // so the waits come after 2 and 4 records. Retry-After wins when it is longer: 2000 ms against
  // 1000 + 40. Of the 50 s budget, a wait of 49999 ms still fits and one of 50 s does not; the
  // failure is then returned at once, with its own code and no delay.
  const std::vector<Case> cases = {
      {"success at once",
       kMetadataRetryPolicy,
       {succeeds()},
       {},
       {},
       1u,
       {started(1), succeeded(1, false)}},
      {"two retryable failures, then success; jitter 0 and 255",
       kMetadataRetryPolicy,
       {fails(http_503()), fails(http_503()), succeeds()},
       {0, 255},
       {{2, 1000ms}, {4, 2255ms}},
       3u,
       {started(1), failed(1, "UPDATE_HTTP_503", 1000), started(2),
        failed(2, "UPDATE_HTTP_503", 2255), started(3), succeeded(3, true)}},
      {"the last attempt's error, not the budget",
       kMetadataRetryPolicy,
       {fails(http_503()), fails(http_503()), fails(http_503())},
       {17, 3, 9},
       {{2, 1017ms}, {4, 2003ms}},
       std::unexpected("UPDATE_HTTP_503"),
       {started(1), failed(1, "UPDATE_HTTP_503", 1017), started(2),
        failed(2, "UPDATE_HTTP_503", 2003), started(3), failed(3, "UPDATE_HTTP_503", {})}},
      {"not retryable",
       kMetadataRetryPolicy,
       {fails(http_status_error(404, std::nullopt))},
       {},
       {},
       std::unexpected("UPDATE_CHANNEL_UNAVAILABLE"),
       {started(1), failed(1, "UPDATE_CHANNEL_UNAVAILABLE", {})}},
      {"Retry-After longer than the backoff",
       kMetadataRetryPolicy,
       {fails(http_503(2s)), succeeds()},
       {40},
       {{2, 2000ms}},
       2u,
       {started(1), failed(1, "UPDATE_HTTP_503", 2000), started(2), succeeded(2, true)}},
      {"Retry-After past the deadline",
       kMetadataRetryPolicy,
       {fails(http_503(120s))},
       {},
       {},
       std::unexpected("UPDATE_HTTP_503"),
       {started(1), failed(1, "UPDATE_HTTP_503", {})}},
      {"Retry-After of 2^64-1 seconds saturates",
       kMetadataRetryPolicy,
       {fails(http_503(RetryDelay::max()))},
       {},
       {},
       std::unexpected("UPDATE_HTTP_503"),
       {started(1), failed(1, "UPDATE_HTTP_503", {})}},
      {"a backoff ending exactly at the deadline is no retry",
       kMetadataRetryPolicy,
       {fails(http_503(50s))},
       {},
       {},
       std::unexpected("UPDATE_HTTP_503"),
       {started(1), failed(1, "UPDATE_HTTP_503", {})}},
      {"a backoff ending just before the deadline is retried",
       kMetadataRetryPolicy,
       {fails(http_503(49999ms)), succeeds()},
       {},
       {{2, 49999ms}},
       2u,
       {started(1), failed(1, "UPDATE_HTTP_503", 49999), started(2), succeeded(2, true)}},
      {"the package retries once",
       kPackageRetryPolicy,
       {fails(http_503()), fails(http_503())},
       {200},
       {{2, 1200ms}},
       std::unexpected("UPDATE_HTTP_503"),
       {started(1), failed(1, "UPDATE_HTTP_503", 1200), started(2),
        failed(2, "UPDATE_HTTP_503", {})}},
      {"no attempts allowed",
       RetryPolicy{15s, 1s, 0},
       {},
       {},
       {},
       std::unexpected("UPDATE_BUDGET_EXHAUSTED"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts in `waits` start from an empty log in each case.
    std::filesystem::remove(log.path());
    // The clock keeps the time that earlier cases moved it by, so the deadline is set anew to give
    // each case its full 50 s.
    operation.deadline = clock.steady_now() + 50s;
    jitter.assign(c.jitter.begin(), c.jitter.end());
    FakeRequest request(c.steps);
    // The run needs its own thread, because its backoffs end just when this thread moves the
    // clock.
    auto running = std::async(std::launch::async,
                              [&] { return send_with_retry(run(c.policy), std::ref(request)); });
    for (const auto& [count, wait] : c.waits) advance_when_waiting(count, wait);
    const auto result = running.get();
    if (c.result) {
      // Compares the whole result with the expected value, so a run that ended in an error fails
      // here too.
      EXPECT_EQ(result, *c.result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.result.error());
    }
    EXPECT_EQ(summaries(), c.records);
    // Shows that no scripted step was left over; a step too many would already have thrown in
    // `FakeRequest`.
    EXPECT_EQ(request.calls(), c.steps.size());
  }
}

TEST_F(RequestRunner, RecordsCarryTheirFieldsWithKeysInByteOrder) {
  std::vector<Step> steps = {fails(http_503()), succeeds()};
  FakeRequest request(steps);
  auto running = std::async(std::launch::async, [&] {
    return send_with_retry(run(kMetadataRetryPolicy, &cancel), std::ref(request));
  });
  // `jitter` is empty, so the first backoff is exactly 1000 ms. Two records are there by then: the
  // start and the failure.
  advance_when_waiting(2, 1000ms);
  ASSERT_TRUE(running.get().has_value());

  std::ifstream in(log.path());
  std::vector<std::vector<std::string>> keys;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> names;
    // `ordered_json` keeps the keys as they stand in the line. Plain `json` sorts them while
    // parsing and would hide a wrong order.
    const auto record = nlohmann::ordered_json::parse(line);
    for (const auto& item : record.items()) names.push_back(item.key());
    keys.push_back(names);
  }
  using Names = std::vector<std::string>;
  // The four records are started, failed, started and succeeded. Comparing complete key lists also
  // catches a field that is added or lost.
  EXPECT_EQ(
      keys,
      (std::vector<Names>{
          {"attempt", "event", "operationId", "outcome", "phase", "time"},
          {"attempt", "causes", "delayMs", "elapsedMs", "errorCode", "event", "httpStatus", "kind",
           "operationId", "outcome", "phase", "retry", "time"},
          {"attempt", "event", "operationId", "outcome", "phase", "time"},
          {"attempt", "elapsedMs", "event", "operationId", "outcome", "phase", "recovered", "time"},
      }));
  const auto lines = records();
  // Index 1 is the failure of the first attempt, the one record of this run that describes an
  // error.
  EXPECT_EQ(lines[1]["httpStatus"], 503);
  EXPECT_EQ(lines[1]["kind"], "http");
  EXPECT_EQ(lines[1]["causes"], json::array());
  EXPECT_EQ(lines[1]["operationId"], operation.id);
  EXPECT_EQ(lines[1]["phase"], "metadata");
  EXPECT_EQ(lines[1]["event"], "update_request");
}

TEST_F(RequestRunner, ChecksBeforeAnAttemptWriteNothing) {
  struct Case {
    std::string name;
    std::chrono::seconds deadline_from_now;
    bool cancelled;
    std::string code;
  };
  // A deadline of 0 s from now shows that a deadline equal to the current time already counts as
  // reached.
  for (const auto& c : std::vector<Case>{
           {"deadline reached", 0s, false, "UPDATE_BUDGET_EXHAUSTED"},
           {"cancel flag set", 50s, true, "UPDATE_CANCELLED"},
       }) {
    SCOPED_TRACE(c.name);
    operation.deadline = clock.steady_now() + c.deadline_from_now;
    cancel.store(c.cancelled);
    FakeRequest request({succeeds()});
    // Called on the test's own thread: the run is expected to end before it sleeps, so nobody has
    // to move the clock.
    const auto result = send_with_retry(run(kMetadataRetryPolicy, &cancel), std::ref(request));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), update_error_from_string(c.code));
    EXPECT_EQ(request.calls(), 0u);
    // Asks for the file itself, so even an empty log would fail. No earlier run may have written
    // to this test's directory.
    EXPECT_FALSE(std::filesystem::exists(log.path()));
  }
}

TEST_F(RequestRunner, AnAttemptEndsAtItsTimeOutAndIsRetried) {
  FakeRequest request({hangs(), succeeds()});
  auto running = std::async(std::launch::async, [&] {
    return send_with_retry(run(kMetadataRetryPolicy), std::ref(request));
  });
  // The attempt may take 15 s, far less than the 50 s of the operation. Its start is the one
  // record written so far.
  advance_when_waiting(1, 15s);
  advance_when_waiting(2, 1000ms);
  // The value 2 comes from the second attempt, after 15 s of hanging and 1 s of backoff.
  EXPECT_EQ(running.get(), 2u);
  const auto lines = records();
  ASSERT_EQ(lines.size(), 4u);
  // The fake's own error is gone: the runner reports its time-out instead, and a time-out may be
  // retried.
  EXPECT_EQ(summary(lines[1]), failed(1, "UPDATE_NETWORK", 1000));
  EXPECT_EQ(lines[1]["kind"], "timeout");
  EXPECT_EQ(lines[1]["causes"], json::array({"operation timed out"}));
  // Measured on the manual clock, hence exact: the first attempt used its full 15 s and the second
  // answered without any time passing.
  EXPECT_EQ(lines[1]["elapsedMs"], 15000);
  EXPECT_EQ(lines[3]["elapsedMs"], 0);
}

TEST_F(RequestRunner, AnAttemptThatRunsIntoTheDeadlineIsNotRetried) {
  // With 10 s left, the operation's deadline comes before the attempt's 15 s and cuts the attempt
  // short.
  operation.deadline = clock.steady_now() + 10s;
  FakeRequest request({hangs()});
  auto running = std::async(std::launch::async, [&] {
    return send_with_retry(run(kMetadataRetryPolicy), std::ref(request));
  });
  advance_when_waiting(1, 10s);
  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  // The time-out is what the caller gets, not the error for a used-up budget, since an attempt was
  // made and has a failure of its own.
  EXPECT_EQ(result.error(), attempt_timed_out_error());
  EXPECT_EQ(summaries(), (std::vector<json>{started(1), failed(1, "UPDATE_NETWORK", {})}));
}

TEST_F(RequestRunner, ACancelEndsTheAttemptOrTheBackoff) {
  {
    SCOPED_TRACE("during the attempt: the request is abandoned and its answer dropped");
    FakeRequest request({hangs()});
    auto running = std::async(std::launch::async, [&] {
      return send_with_retry(run(kMetadataRetryPolicy, &cancel), std::ref(request));
    });
    advance_when_waiting(1, 0ms);  // the request is waiting
    cancel.store(true);            // no time passes: setting the flag abandons the request
    const auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), update_error_from_string("UPDATE_CANCELLED"));
    const auto lines = records();
    ASSERT_EQ(lines.size(), 2u);
    // The start already has its record, so a cancel during an attempt closes it as failed, with
    // the cancel code and no retry.
    EXPECT_EQ(summary(lines[1]), failed(1, "UPDATE_CANCELLED", {}));
    EXPECT_EQ(lines[1]["kind"], "policy");
    EXPECT_EQ(lines[1]["causes"], json::array());
    EXPECT_EQ(lines[1]["httpStatus"], nullptr);
    EXPECT_EQ(lines[1]["elapsedMs"], 0);
  }
  {
    SCOPED_TRACE("during the backoff");
    std::filesystem::remove(log.path());
    // Has to be cleared before the next run starts, or that run would end before its first
    // attempt.
    cancel.store(false);
    FakeRequest request({fails(http_503()), succeeds()});
    auto running = std::async(std::launch::async, [&] {
      return send_with_retry(run(kMetadataRetryPolicy, &cancel), std::ref(request));
    });
    // Two records and a sleeper mean that the failure is written and the backoff has begun; the
    // cancel then falls into the wait.
    advance_when_waiting(2, 0ms);
    cancel.store(true);
    const auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "UPDATE_CANCELLED");
    // The failed attempt was closed with its planned delay of 1000 ms, so the cancel gets a record
    // of its own, under the number of the attempt that came before the wait.
    EXPECT_EQ(summaries(),
              (std::vector<json>{started(1), failed(1, "UPDATE_HTTP_503", 1000), cancelled(1)}));
    EXPECT_EQ(request.calls(), 1u);
  }
}

TEST_F(RequestRunner, ACancelAndAValueAtTheSameMomentEndAsCancelled) {
  // The request answers with the flag already set: the runner looks at the flag before it takes
  // the value.
  const auto result =
      send_with_retry(run(kMetadataRetryPolicy, &cancel),
                      [&](const Attempt&) -> std::expected<std::uint32_t, UpdateError> {
                        // Set inside the request, so the check before the attempt has passed and
                        // the one after it has to find the flag.
                        cancel.store(true);
                        return 7u;
                      });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), update_error_from_string("UPDATE_CANCELLED"));
  // The value 7 leaves no trace: the attempt is recorded as failed, not as succeeded.
  EXPECT_EQ(summaries(), (std::vector<json>{started(1), failed(1, "UPDATE_CANCELLED", {})}));
}

TEST_F(RequestRunner, AnAttemptsStartIsWrittenBeforeItsRequestIsMade) {
  std::vector<std::size_t> records_at_request;
  const auto result = send_with_retry(
      run(kMetadataRetryPolicy), [&](const Attempt&) -> std::expected<std::uint32_t, UpdateError> {
        // Counts from inside the request, the one place that can tell whether the start was
        // written before or after the call.
        records_at_request.push_back(record_count());
        if (records_at_request.size() == 1) return std::unexpected(http_status_error(404, {}));
        // A retry after the 404 would succeed and so fail the test on its result.
        return 1u;
      });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(records_at_request, (std::vector<std::size_t>{1}));
  EXPECT_EQ(summaries()[0], started(1));
}

TEST_F(RequestRunner, WithoutACancelFlagTheServiceFlagIsNotWatched) {
  // The flag is set for the whole test but not handed to the run, which therefore has to last its
  // full 15 s.
  cancel.store(true);
  FakeRequest request({hangs()});
  auto running = std::async(std::launch::async, [&] {
    // One attempt is allowed, so the run ends with the time-out and no backoff follows.
    return send_with_retry(run(RetryPolicy{15s, 1s, 1}, nullptr), std::ref(request));
  });
  advance_when_waiting(1, 14s);
  // At 14 s the run is still going, with one second of the attempt left.
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "UPDATE_NETWORK");
}

// A stop (the application's, or the end of an operation the run is nested in) ends the run as a
// cancel does, during an attempt or the wait after one, and writes no closing record for it.
TEST_F(RequestRunner, ShutdownEndsTheRunAsACancelWithoutAClosingRecord) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    // 1 is the start alone; 2 is the start and the failure that leads to the backoff. The log has
    // to hold the same number after the stop.
    std::size_t records_before_stop;
  };
  const std::vector<Case> cases = {
      {"during an attempt", {hangs()}, 1},
      {"during the backoff", {fails(http_503()), hangs()}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log.path());
    // A stop cannot be taken back, so each case needs a source of its own.
    std::stop_source shutdown;
    FakeRequest request(c.steps);
    auto running = std::async(std::launch::async, [&] {
      return send_with_retry(run(kMetadataRetryPolicy, nullptr, shutdown.get_token()),
                             std::ref(request));
    });
    advance_when_waiting(c.records_before_stop, 0ms);
    shutdown.request_stop();  // no time passes: the stop itself ends the request or the wait
    const auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "UPDATE_CANCELLED");
    EXPECT_EQ(record_count(), c.records_before_stop);
    // The last record is still the one from before the stop: the open start, or the failure that
    // announced a retry.
    EXPECT_EQ(records().back()["outcome"], c.records_before_stop == 1 ? "started" : "failed");
  }
}

// The runner with a real client against the loopback server: the server's Retry-After sets the
// backoff, and the transfer is given the attempt's time and its abandon token.
class RequestRunnerOverHttps : public RequestRunner {
 protected:
  void SetUp() override {
    auto certificates = fixtures::TestCertificates::make(dir.path() / "certs");
    ASSERT_TRUE(certificates.has_value()) << certificates.error();
    auto started = fixtures::HttpsServer::start(*certificates);
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
    support::http::Settings settings;
    settings.extra_ca_file = certificates->ca();
    // Replaces the system's authorities as well, so the test CA is the only one this client
    // trusts.
    settings.system_ca_file = certificates->ca();
    auto made = support::http::Client::make(settings);
    ASSERT_TRUE(made.has_value());
    client.emplace(std::move(*made));
  }

  // A request for `path`, as the program's requests make it.
  auto fetch(const std::string& path) {
    // `path` is copied because the lambda runs on another thread after `fetch` has returned. The
    // fixture itself is reached through `this` and has to outlive the run.
    return [this, path](const Attempt& attempt) -> std::expected<std::string, UpdateError> {
      // The time left comes from the run's clock, but the client measures it on the real one. The
      // abandon token lets a cancel or stop end the transfer early.
      auto response =
          client->send({.url = server->url(path), .timeout = attempt.time_left()}, attempt.abandon);
      if (!response) {
        return std::unexpected(classify_update_error(response.error(), response.error().timed_out));
      }
      // Any status but 200 is a failure. Its Retry-After goes along, so the runner can take it
      // into the backoff.
      if (response->status() != 200) {
        return std::unexpected(http_status_error(
            response->status(), parse_retry_after(response->header("Retry-After"))));
      }
      std::string body;
      for (;;) {
        // A frame can be an error, a piece of the body or empty; the empty one marks the end, and
        // the collected text is returned.
        auto frame = response->next_frame();
        if (!frame) return std::unexpected(classify_update_error(frame.error(), false));
        if (!*frame) return body;
        body += **frame;
      }
    };
  }

  std::unique_ptr<fixtures::HttpsServer> server;
  std::optional<support::http::Client> client;
};

TEST_F(RequestRunnerOverHttps, TheServersRetryAfterSetsTheBackoff) {
  server->route("/m.json", {.status = 503, .headers = {{"Retry-After", "2"}}});
  auto running = std::async(std::launch::async, [&] {
    return send_with_retry(run(kMetadataRetryPolicy, &cancel), fetch("/m.json"));
  });
  // The run is now asleep between its attempts. Changing the route at this point ensures that the
  // first request met the 503 and the second meets the manifest.
  advance_when_waiting(2, 0ms);
  server->route("/m.json", {.body = R"({"version":"1.0.0"})"});
  // Exactly the server's 2 seconds, which are longer than the plain backoff of 1000 ms.
  clock.advance(2s);
  EXPECT_EQ(running.get(), std::string(R"({"version":"1.0.0"})"));
  EXPECT_EQ(summaries(), (std::vector<json>{started(1), failed(1, "UPDATE_HTTP_503", 2000),
                                            started(2), succeeded(2, true)}));
}

// A transfer that stalls is ended by the cancel flag, the run's stop or the time the attempt has
// left, each reaching the transfer itself, well before the attempt's 15 s, with no time passing
// on the run's clock.
TEST_F(RequestRunnerOverHttps, ACancelAStopOrTheAttemptsTimeEndsAStalledTransferPromptly) {
  server->route("/stall.json", {.head_delay = fixtures::HttpsServer::kForever});
  struct Case {
    std::string name;
    // Sets the deadline and, when it is shorter than the attempt's 15 s, the time the transfer is
    // given.
    std::chrono::milliseconds operation_time;
    bool cancels;
    bool stops;
    std::string code;
    std::vector<json> records;
  };
  const std::vector<Case> cases = {
      {"a cancel",
       50s,
       true,
       false,
       "UPDATE_CANCELLED",
       {started(1), failed(1, "UPDATE_CANCELLED", {})}},
      {"the run's stop", 50s, false, true, "UPDATE_CANCELLED", {started(1)}},
      // The transfer's own time-out, on the real clock; the run's clock has not reached the
      // deadline, so the client's failure stands, and leaves no time for a retry.
      {"the operation's last 300 ms",
       300ms,
       false,
       false,
       "UPDATE_NETWORK",
       {started(1), failed(1, "UPDATE_NETWORK", {})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log.path());
    cancel.store(false);
    operation.deadline = clock.steady_now() + c.operation_time;
    std::stop_source stop;
    // The server keeps the requests of earlier cases, so the arrival of this one shows as a higher
    // count.
    const std::size_t requests = server->requests().size();
    auto running = std::async(std::launch::async, [&] {
      return send_with_retry(run(kMetadataRetryPolicy, &cancel, stop.get_token()),
                             fetch("/stall.json"));
    });
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // The transfer waits on its connection and not on the manual clock, so `sleepers()` cannot
    // tell that it has begun. The request's arrival at the server does.
    while (server->requests().size() == requests) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the request never came";
      std::this_thread::yield();
    }
    if (c.cancels) cancel.store(true);
    if (c.stops) stop.request_stop();
    // Five real seconds are well below the attempt's 15, so a transfer that just ran to its normal
    // limit would fail here.
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    const auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(summaries(), c.records);
    if (c.code == "UPDATE_NETWORK") {
      // The short budget has to be reported as a time-out, not as some other network failure.
      EXPECT_EQ(result.error().kind, UpdateErrorKind::timeout);
    }
  }
}

TEST(BackoffDelay, GrowsWithTheAttemptAndSaturates) {
  // One second times the attempt, plus the jitter byte in milliseconds: 1 x 1000 + 0, then 2 x
  // 1000 + 255.
  EXPECT_EQ(backoff_delay(kMetadataRetryPolicy, 1, 0, std::nullopt), 1000ms);
  EXPECT_EQ(backoff_delay(kMetadataRetryPolicy, 2, 255, std::nullopt), 2255ms);
  // Retry-After is a lower bound and is not added: 1 s is below 1255 ms and changes nothing, while
  // 7 s in the next check replaces 1000 ms.
  EXPECT_EQ(backoff_delay(kMetadataRetryPolicy, 1, 255, 1s), 1255ms);
  EXPECT_EQ(backoff_delay(kMetadataRetryPolicy, 1, 0, 7s), 7s);
  // Three times the largest duration does not fit, so the result stays at the maximum instead of
  // wrapping to a negative wait.
  EXPECT_EQ(backoff_delay(RetryPolicy{1s, std::chrono::nanoseconds::max(), 3}, 3, 9, std::nullopt),
            std::chrono::nanoseconds::max());
}

TEST(NewUpdateOperation, HasAFreshIdAndItsBudget) {
  framework::headless::ManualClock clock;
  const auto a = new_update_operation(clock, 50s);
  // The largest budget stands for no practical limit; its deadline has to be the latest time point
  // and must not wrap into the past.
  const auto b = new_update_operation(clock, std::chrono::nanoseconds::max());
  EXPECT_TRUE(fixtures::is_uuid_v4(a.id));
  EXPECT_NE(a.id, b.id);
  // The clock has not moved since the operation was made, so the deadline can be compared exactly.
  EXPECT_EQ(a.deadline, clock.steady_now() + 50s);
  EXPECT_EQ(b.deadline, std::chrono::steady_clock::time_point::max());
}

}  // namespace
}  // namespace updater
