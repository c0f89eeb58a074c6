// The channel manifest's request against a loopback HTTPS server: what is accepted, how every
// other answer becomes an error, the body limit, transport failures, and the fetch as the request
// of the runner's "metadata" attempts in virtual time.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "framework/backends/headless/headless.hpp"
#include "tests/updater/manifest_server.hpp"
#include "updater/network.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using fixtures::HttpsServer;
using testing_support::ManifestServer;

// The fields of an error a case looks at.
struct Expected {
  std::string code;
  // The defaults describe a refusal made on the manifest's content: kind policy, no HTTP status,
  // no delay, not retryable. A case written as just {"DISTRIBUTION_PAUSED"} therefore still
  // asserts all five fields.
  UpdateErrorKind kind = UpdateErrorKind::policy;
  std::optional<std::uint16_t> http_status{};
  std::optional<RetryDelay> retry_after{};
  bool retryable = false;
};

// The ASSERT returns from this helper only, so a fetch that wrongly succeeds fails its own case,
// prints the manifest it got, and lets the caller's loop go on to the next case.
void expect_error(const std::expected<UpdateManifest, UpdateError>& result,
                  const Expected& expected) {
  ASSERT_FALSE(result.has_value()) << result->dump();
  const UpdateError& error = result.error();
  EXPECT_EQ(error.code, expected.code);
  EXPECT_EQ(error.kind, expected.kind) << to_string(error.kind);
  EXPECT_EQ(error.http_status, expected.http_status);
  EXPECT_EQ(error.retry_after, expected.retry_after);
  EXPECT_EQ(error.retryable, expected.retryable);
}

// A body of exactly `size` bytes: `json` padded with trailing spaces.
std::string padded(const support::Json& json, std::size_t size) {
  std::string text = json.dump();
  // JSON allows whitespace after the value, so the padded body still parses to the same manifest.
  // `size` must not be below the length of the dump, because resize would then cut the text
  // instead of padding it.
  text.resize(size, ' ');
  return text;
}

class ManifestFetch : public testing::Test {
 protected:
  // Googletest builds a new fixture object for each test, so every test starts with its own server
  // and its own list of requests.
  ManifestServer update_server;
  HttpsServer& server() { return update_server.server(); }
};

TEST_F(ManifestFetch, GetsTheChannelsManifestWithNoCache) {
  for (const auto channel : {UpdateChannel::stable, UpdateChannel::preview}) {
    SCOPED_TRACE(to_string(channel));
    // The version has to suit the channel: a pre-release such as 1.5.0-rc.2 is a valid answer on
    // preview, but on stable it is refused as an invalid manifest.
    const auto manifest =
        update_server.manifest(channel == UpdateChannel::stable ? "1.4.0" : "1.5.0-rc.2");
    update_server.serve(manifest, to_string(channel));
    // Both rounds talk to the same server, whose list of requests keeps growing, so the check is
    // made on the difference and not on the total.
    const std::size_t before = server().requests().size();
    const auto result = fetch_update_manifest(update_server.source(), channel);
    ASSERT_TRUE(result.has_value()) << result.error().code;
    EXPECT_EQ(*result, manifest);

    const auto requests = server().requests();
    // This has to be an ASSERT, since the lines below call back(), which is undefined on an empty
    // list.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().path, ManifestServer::path(to_string(channel)));
    EXPECT_EQ(requests.back().header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests.back().header("User-Agent"), std::nullopt);
    // Nothing beyond the host, the client's own Accept and the no-cache request.
    for (const auto& [name, value] : requests.back().headers) {
      std::string lower = name;
      // Header names are case-insensitive in HTTP, so they are compared in lower case. The cast to
      // unsigned char is needed because tolower is undefined for negative char values.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(lower == "host" || lower == "accept" || lower == "cache-control")
          << name << ": " << value;
    }
  }
}

TEST_F(ManifestFetch, AnswersOtherThanAValidManifestAreErrors) {
  const auto valid = update_server.manifest();
  auto paused = valid;
  paused["brambleton"]["distribution"] = "paused";
  auto withdrawn = valid;
  withdrawn["brambleton"]["distribution"] = "withdrawn";
  // With the distribution member gone, the expected error is INVALID_UPDATE_MANIFEST, not one of
  // the two codes that a readable "paused" or "withdrawn" gives.
  auto unreadable_control = valid;  // fails validation before the control is read
  unreadable_control["brambleton"].erase("distribution");
  const std::string pre_release = update_server.manifest("1.5.0-rc.2").dump();
  // Builds the expected error of an HTTP status. Only 404 has a code of its own; http(503, true,
  // 5s) gives UPDATE_HTTP_503, retryable, with a least wait of 5 s. The kind is http and the
  // status is kept in both forms, 404 included.
  const auto http = [](std::uint16_t status, bool retryable = false,
                       std::optional<RetryDelay> retry_after = std::nullopt) {
    return Expected{
        status == 404 ? "UPDATE_CHANNEL_UNAVAILABLE" : "UPDATE_HTTP_" + std::to_string(status),
        UpdateErrorKind::http, status, retry_after, retryable};
  };
  const Expected invalid{"INVALID_UPDATE_MANIFEST"};

  // The bodies with a repeated member are spliced as text, because a Json object cannot hold one
  // name twice: substr(1) drops the dump's opening brace and the prefix supplies it again with an
  // extra version. For Retry-After, spaces around the number are accepted, while a form feed or
  // vertical tab voids the delay but leaves the 503 retryable.
  const struct {
    std::string name;
    HttpsServer::Route route;
    Expected error;
  } cases[] = {
      {"not found", {.status = 404, .body = valid.dump()}, http(404)},
      {"not found keeps its Retry-After",
       {.status = 404, .headers = {{"Retry-After", "7"}}},
       http(404, false, 7s)},
      {"unavailable with Retry-After",
       {.status = 503, .headers = {{"Retry-After", " 5 "}}},
       http(503, true, 5s)},
      {"Retry-After with a form feed is ignored",
       {.status = 503, .headers = {{"Retry-After", "5\f"}}},
       http(503, true)},
      {"Retry-After with a vertical tab is ignored",
       {.status = 503, .headers = {{"Retry-After", "\v5"}}},
       http(503, true)},
      {"a redirect to a valid manifest is an answer of its own",
       {.status = 301, .headers = {{"Location", "/updates/moved.json"}}},
       http(301)},
      {"a temporary redirect likewise",
       {.status = 302, .headers = {{"Location", "/updates/moved.json"}}},
       http(302)},
      {"another 2xx", {.status = 203, .body = valid.dump()}, http(203)},
      {"not implemented is not retried", {.status = 501}, http(501)},
      {"empty body", {.body = ""}, invalid},
      {"not JSON", {.body = "<html></html>"}, invalid},
      {"a second value after the first", {.body = valid.dump() + " {}"}, invalid},
      {"garbage after the value", {.body = valid.dump() + "x"}, invalid},
      {"a byte-order mark", {.body = "\xEF\xBB\xBF" + valid.dump()}, invalid},
      {"a repeated member", {.body = R"({"version":"1.4.0",)" + valid.dump().substr(1)}, invalid},
      {"a repeated member deeper down",
       {.body = valid.dump().insert(valid.dump().find(R"("distribution")"),
                                    R"("distribution":"active",)")},
       invalid},
      {"a pre-release on the stable channel", {.body = pre_release}, invalid},
      {"no distribution", {.body = unreadable_control.dump()}, invalid},
      {"paused", {.body = paused.dump()}, {"DISTRIBUTION_PAUSED"}},
      {"withdrawn", {.body = withdrawn.dump(), .chunked = true}, {"UPDATE_WITHDRAWN"}},
  };
  // The redirect target answers with a valid manifest, so a client that followed the redirect
  // would succeed and fail the case instead of ending in some other error that might pass
  // unnoticed.
  server().route("/updates/moved.json", {.body = valid.dump()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update_server.answer(c.route);
    const std::size_t before = server().requests().size();
    expect_error(fetch_update_manifest(update_server.source(), UpdateChannel::stable), c.error);
    // This also holds for the retryable 503 cases: the fetch only marks the error as retryable and
    // returns, and sending again is left to the request runner.
    EXPECT_EQ(server().requests().size(), before + 1) << "one request, nothing followed";
  }
}

TEST_F(ManifestFetch, TheBodyLimitIsExactAndStopsTheRead) {
  const auto manifest = update_server.manifest();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked, no length in advance" : "with a Content-Length");
    // A body of exactly kMaxManifestBytes is still accepted. Both framings are tried because a
    // Content-Length announces the size before the body, whereas a chunked body shows its size
    // only as it is read.
    update_server.answer({.body = padded(manifest, kMaxManifestBytes), .chunked = chunked});
    const auto exact = fetch_update_manifest(update_server.source(), UpdateChannel::stable);
    ASSERT_TRUE(exact.has_value()) << exact.error().code;
    EXPECT_EQ(*exact, manifest);

    // One byte more arrives, then the server holds the rest back for good: only a fetch that
    // refuses without reading on ends before the client's time-out.
    update_server.answer({.body = padded(manifest, kMaxManifestBytes + 4096),
                          .chunked = chunked,
                          .pause_after = kMaxManifestBytes + 1,
                          .pause = HttpsServer::kForever});
    expect_error(fetch_update_manifest(update_server.source(), UpdateChannel::stable),
                 {"UPDATE_MANIFEST_TOO_LARGE"});
  }
}

// Each block changes its own copy of the source, so a bad CA or a short time-out does not leak
// into the next one. The stalling answer set in the second block stays in force, but the later
// blocks never get as far as asking this server for a manifest.
TEST_F(ManifestFetch, TransportFailuresAreClassified) {
  update_server.serve(update_server.manifest());

  {
    SCOPED_TRACE("a certificate from an authority the client does not trust");
    auto other = fixtures::TestCertificates::make(update_server.dir() / "other");
    ASSERT_TRUE(other.has_value()) << other.error();
    auto source = update_server.source();
    // Both CA settings are replaced, so neither of them can vouch for the server. The file itself
    // is readable and holds a real authority, which sets this case apart from the missing file
    // further down.
    source.client.extra_ca_file = other->ca();
    source.client.system_ca_file = other->ca();
    const auto result = fetch_update_manifest(source, UpdateChannel::stable);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "UPDATE_NETWORK");
    EXPECT_EQ(result.error().kind, UpdateErrorKind::certificate);
    // A network error is not retryable as such: the code is UPDATE_NETWORK here as for the
    // time-out below, and the kind tells them apart.
    EXPECT_FALSE(result.error().retryable);
  }
  {
    SCOPED_TRACE("a body that stalls past the whole-request time-out");
    // The head and the first 10 bytes arrive before the stall, so a time-out that covered only the
    // connection or the wait for the response head would not end this fetch.
    update_server.answer({.body = update_server.manifest().dump(),
                          .pause_after = 10,
                          .pause = HttpsServer::kForever});
    auto source = update_server.source();
    source.client.timeout = 300ms;
    const auto result = fetch_update_manifest(source, UpdateChannel::stable);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "UPDATE_NETWORK");
    EXPECT_EQ(result.error().kind, UpdateErrorKind::timeout);
    EXPECT_TRUE(result.error().retryable);
  }
  {
    SCOPED_TRACE("an http base URL is refused before any connection");
    auto source = update_server.source();
    source.base_url = "http://127.0.0.1:" + std::to_string(server().port());
    // Connections are counted here, not requests: plain HTTP sent to a TLS port would fail in the
    // handshake and never show up as a request. The URL uses the live server's port so that any
    // attempt would be counted.
    const std::size_t connections = server().connections();
    const auto result = fetch_update_manifest(source, UpdateChannel::stable);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "UPDATE_NETWORK");
    EXPECT_FALSE(result.error().retryable);
    EXPECT_EQ(server().connections(), connections);
  }
  {
    SCOPED_TRACE("the client cannot be made: the extra CA cannot be read");
    auto source = update_server.source();
    source.client.extra_ca_file = update_server.dir() / "missing.pem";
    const std::size_t connections = server().connections();
    const auto result = fetch_update_manifest(source, UpdateChannel::stable);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "UPDATE_NETWORK");
    EXPECT_EQ(server().connections(), connections);
  }
  {
    SCOPED_TRACE("a refused connection");
    std::string base;
    {
      // Starting a real server and letting it go yields a port that was free a moment ago, so
      // connecting to it is refused. The URL is copied into `base` because it must outlive the
      // server.
      ManifestServer gone;
      base = gone.base_url();
    }  // the port is closed again
    auto source = update_server.source();
    source.base_url = base;
    const auto result = fetch_update_manifest(source, UpdateChannel::stable);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "UPDATE_NETWORK");
    // A refused connection may be gone a moment later, so it is retryable, unlike the certificate
    // failure above.
    EXPECT_EQ(result.error().kind, UpdateErrorKind::transport);
    EXPECT_TRUE(result.error().retryable);
    EXPECT_NE(std::ranges::find(result.error().causes, "connection refused"),
              result.error().causes.end());
  }
}

TEST_F(ManifestFetch, AStopAbandonsTheRequestWhereItStands) {
  // The server never sends even the response head, so the stop token is what has to end the fetch
  // within the 10 s allowed below.
  update_server.answer({.head_delay = HttpsServer::kForever});
  std::stop_source abandon;
  auto fetching = std::async(std::launch::async, [&] {
    return fetch_update_manifest(update_server.source(), UpdateChannel::stable,
                                 abandon.get_token());
  });
  while (server().requests().empty()) std::this_thread::yield();
  abandon.request_stop();
  ASSERT_EQ(fetching.wait_for(10s), std::future_status::ready);
  // Only the lack of a manifest is checked; which error an abandoned fetch carries is left open.
  EXPECT_FALSE(fetching.get().has_value());
}

// The fetch as the request of every "metadata" attempt: a fresh request per attempt, the
// server's Retry-After as the least wait, a record for every attempt.
TEST_F(ManifestFetch, RunsUnderTheRequestRunner) {
  // Virtual time moves only through advance(), so the backoff ends when the test says so. The HTTP
  // exchanges themselves still run in real time.
  framework::headless::ManualClock clock;
  DiagnosticLog log{update_server.dir() / "updater.log"};
  const UpdateOperation operation{"0f8e5c1a-7d2b-4c3e-9a1f-2b3c4d5e6f70", clock.steady_now() + 50s};
  const auto source = update_server.source();
  const auto manifest = update_server.manifest();
  update_server.answer({.status = 503, .headers = {{"Retry-After", "5"}}});

  auto running = std::async(std::launch::async, [&] {
    // A null `cancel` means that this run has no cancel flag, and a jitter fixed at zero makes the
    // backoff exact, so the delay can be checked to the millisecond.
    return send_with_retry(RequestRun{.log = log,
                                      .operation = operation,
                                      .phase = kPhaseMetadata,
                                      .cancel = nullptr,
                                      .policy = kMetadataRetryPolicy,
                                      .clock = clock,
                                      .jitter = [] { return std::uint8_t{0}; }},
                           [&](const Attempt& attempt) {
                             // The attempt's own stop token is passed on, which lets the runner
                             // abandon a transfer that is under way.
                             return fetch_update_manifest(source, UpdateChannel::stable,
                                                          attempt.abandon);
                           });
  });
  // Counting newlines means that a record counts only once its line has been ended, so a
  // half-written line is not taken for a record.
  const auto record_count = [&] {
    std::ifstream in(log.path());
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  // After "started" and "failed", the only sleeper is the backoff.
  const auto wait_for_backoff = [&] {
    // The limit is taken from the real clock, because the virtual one stands still while this loop
    // waits and would never reach it.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (record_count() != 2 || clock.sleepers() != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the run never waited";
      std::this_thread::yield();
    }
  };
  wait_for_backoff();
  // The answer is swapped while the runner sleeps: the first attempt has already had its 503, so
  // the second one is sure to get the manifest.
  update_server.serve(manifest);
  // The Retry-After of 5 s is 5000 ms: after 4999 ms the runner must still be asleep, and the 1 ms
  // added below wakes it.
  clock.advance(4999ms);
  // A real pause gives a runner that woke too early the time to send its request; without it the
  // count could be read before the mistake shows.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server().requests().size(), 1u) << "retried before the server's Retry-After";
  clock.advance(1ms);
  const auto result = running.get();
  ASSERT_TRUE(result.has_value()) << result.error().code;
  EXPECT_EQ(*result, manifest);
  EXPECT_EQ(server().requests().size(), 2u);

  std::vector<nlohmann::json> records;
  std::ifstream in(log.path());
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  // Two attempts write two records each: started and failed, then started and succeeded.
  ASSERT_EQ(records.size(), 4u);
  for (const auto& record : records) {
    EXPECT_EQ(record["event"], "update_request");
    EXPECT_EQ(record["phase"], "metadata");
    EXPECT_EQ(record["operationId"], operation.id);
  }
  EXPECT_EQ(records[0]["outcome"], "started");
  EXPECT_EQ(records[1]["outcome"], "failed");
  EXPECT_EQ(records[1]["errorCode"], "UPDATE_HTTP_503");
  EXPECT_EQ(records[1]["httpStatus"], 503);
  EXPECT_EQ(records[1]["kind"], "http");
  EXPECT_EQ(records[1]["retry"], true);
  // The server's 5 s, unchanged by the zero jitter.
  EXPECT_EQ(records[1]["delayMs"], 5000);
  EXPECT_EQ(records[2]["outcome"], "started");
  EXPECT_EQ(records[2]["attempt"], 2);
  EXPECT_EQ(records[3]["outcome"], "succeeded");
  // The success is marked as recovered because a failed attempt came before it in the same run.
  EXPECT_EQ(records[3]["recovered"], true);
}

}  // namespace
}  // namespace updater
