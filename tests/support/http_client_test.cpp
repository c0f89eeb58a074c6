// The HTTP client against a real HTTPS server on loopback, with a CA made for the test run and
// trusted only through the client's settings.
#include "support/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using fixtures::HttpsServer;
using fixtures::TestCertificates;
using support::http::Client;
using support::http::Error;
using support::http::IoErrorKind;
using support::http::Request;
using support::http::Response;
using support::http::Settings;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

// Two unrelated private CAs, made once for the whole run.
struct Authorities {
  fixtures::TempDir dir;
  std::optional<TestCertificates> first;
  std::optional<TestCertificates> second;
  static const Authorities& get() {
    static const Authorities authorities;
    return authorities;
  }

 private:
  Authorities() {
    if (auto made = TestCertificates::make(dir.path() / "first")) first = *made;
    if (auto made = TestCertificates::make(dir.path() / "second")) second = *made;
  }
};

// A body whose bytes show where they belong: "abc...z" repeated.
std::string pattern(std::size_t size) {
  std::string text = "abcdefghijklmnopqrstuvwxyz";
  while (text.size() < size) text += text;
  text.resize(size);
  return text;
}

// The whole body and how many frames it came in.
struct Body {
  std::string bytes;
  std::size_t frames = 0;
};

std::expected<Body, Error> read_body(Response& response) {
  Body body;
  for (;;) {
    auto frame = response.next_frame();
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) return body;
    EXPECT_FALSE((*frame)->empty()) << "a frame carries data";
    EXPECT_LE((*frame)->size(), 16u * 1024) << "a frame holds at most 16 KiB";
    body.bytes += **frame;
    ++body.frames;
  }
}

std::vector<std::string> texts(const Error& error) {
  std::vector<std::string> result;
  for (const auto& level : error.levels) result.push_back(level.text);
  return result;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& authorities = Authorities::get();
    ASSERT_TRUE(authorities.first && authorities.second) << "OpenSSL made no CA";
    auto started = HttpsServer::start(*authorities.first);
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
  }

  // Trusts the test CA; a generous limit, since these cases are not about time. The second CA
  // stands in for the system's store: loading the real one costs a few hundred milliseconds per
  // client, which only the cases about trust pay.
  static Settings trusting() {
    Settings settings;
    settings.timeout = 10s;
    settings.extra_ca_file = Authorities::get().first->ca();
    settings.system_ca_file = Authorities::get().second->ca();
    return settings;
  }

  static std::expected<Response, Error> get(const std::string& url,
                                            const Settings& settings = trusting()) {
    auto client = Client::make(settings);
    if (!client) return std::unexpected(client.error());
    return client->send({.url = url});
  }

  std::unique_ptr<HttpsServer> server_;
};

// --- Answers -------------------------------------------------------------------------------------

TEST_F(HttpClientTest, BodiesArriveWholeInFramesWithOrWithoutALength) {
  struct Case {
    const char* name;
    HttpsServer::Route route;
    bool several_frames;
  };
  const Case cases[] = {
      {"small, with a length", {.body = "{\"channel\":\"stable\"}"}, false},
      {"empty", {.body = ""}, false},
      {"larger than one frame, with a length", {.body = pattern(300'000)}, true},
      {"larger than one frame, chunked", {.body = pattern(300'000), .chunked = true}, true},
      {"chunked in small pieces", {.body = pattern(1000), .chunked = true, .write_size = 7}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/body", c.route);
    auto response = get(server_->url("/body"));
    ASSERT_TRUE(response.has_value()) << response.error().describe();
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->content_length(),
              c.route.chunked ? std::nullopt : std::optional<std::uint64_t>(c.route.body.size()));
    auto body = read_body(*response);
    ASSERT_TRUE(body.has_value()) << body.error().describe();
    EXPECT_EQ(body->bytes, c.route.body);
    if (c.several_frames) {
      EXPECT_GT(body->frames, 1u);
    }
    // The end is reported again, not a new transfer.
    auto after = response->next_frame();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, std::nullopt);
  }
  EXPECT_EQ(server_->connections(), std::size(cases));
}

TEST_F(HttpClientTest, AnAnswerOtherThan200IsReadFromItsHeadAndNeverFollowedOrRetried) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* header;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {404, {}, "Retry-After", std::nullopt},
      {301, {{"Location", "/elsewhere"}}, "location", "/elsewhere"},
      {302, {{"Location", "/elsewhere"}}, "LOCATION", "/elsewhere"},
      {503, {{"Retry-After", "5"}}, "retry-after", "5"},
      {500, {}, "Retry-After", std::nullopt},
  };
  server_->route("/elsewhere", {.body = "{}"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_->route("/answer", {.status = c.status, .headers = c.headers, .body = pattern(1 << 20)});
    const auto before = server_->requests().size();
    {
      auto response = get(server_->url("/answer"));
      ASSERT_TRUE(response.has_value()) << response.error().describe();
      EXPECT_EQ(response->status(), c.status);
      EXPECT_EQ(response->header(c.header), c.value);
    }
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 1) << "one request, no retry, no redirect followed";
    EXPECT_EQ(requests.back().path, "/answer");
  }
}

TEST_F(HttpClientTest, RequestHeadersAreTheCallersAndLibcurlsOwnWithoutAUserAgent) {
  server_->route("/headers", {.headers = {{"X-Repeated", " first "},
                                          {"x-repeated", "second"},
                                          {"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}},
                              .body = "ok"});
  auto client = Client::make(trusting());
  ASSERT_TRUE(client.has_value());
  auto response = client->send({.method = "GET",
                                .url = server_->url("/headers"),
                                .headers = {{"Cache-Control", "no-cache"}}});
  ASSERT_TRUE(response.has_value()) << response.error().describe();
  EXPECT_EQ(response->header("X-REPEATED"), "first");
  EXPECT_EQ(response->header("retry-after"), "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(response->header("X-Missing"), std::nullopt);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

// "hello" as a gzip member.
const std::string kGzipHello(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05"
    "\x00\x00\x00",
    25);

// The client asks for no coding, so it decodes none: a head that names one (a transfer coding
// besides chunked, a content coding besides identity) fails the request at once, whatever its
// status, before a byte of the body is taken.
TEST_F(HttpClientTest, AResponseInACodingNotAskedForIsRefusedWithItsHead) {
  struct Case {
    const char* name;
    HttpsServer::Route route;
    bool refused;
  };
  const Case cases[] = {
      {"a gzip transfer coding, chunked",
       {.headers = {{"Transfer-Encoding", "gzip"}}, .body = kGzipHello, .chunked = true},
       true},
      {"a gzip transfer coding with a length",
       {.headers = {{"Transfer-Encoding", "gzip"}}, .body = kGzipHello},
       true},
      {"a gzip content coding",
       {.headers = {{"Content-Encoding", "GZIP"}}, .body = kGzipHello},
       true},
      {"two content codings, one of them identity",
       {.headers = {{"content-encoding", "identity, br"}}, .body = "x"},
       true},
      {"a coding on an answer other than 200",
       {.status = 503, .headers = {{"Content-Encoding", "deflate"}}, .body = "x"},
       true},
      {"the identity content coding",
       {.headers = {{"Content-Encoding", "identity"}}, .body = kGzipHello},
       false},
      {"chunked alone", {.body = kGzipHello, .chunked = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/coded", c.route);
    const auto start = std::chrono::steady_clock::now();
    auto response = get(server_->url("/coded"));
    if (!c.refused) {
      ASSERT_TRUE(response.has_value()) << response.error().describe();
      auto body = read_body(*response);
      ASSERT_TRUE(body.has_value()) << body.error().describe();
      EXPECT_EQ(body->bytes, kGzipHello) << "taken as it came";
      continue;
    }
    ASSERT_FALSE(response.has_value()) << "status " << response->status();
    EXPECT_EQ(texts(response.error()), std::vector<std::string>{"error decoding response body"});
    EXPECT_FALSE(response.error().timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  const auto requests = server_->requests();
  EXPECT_EQ(requests.size(), std::size(cases)) << "never asked again";
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(request.header("TE"), std::nullopt);
  }
}

// --- Pulling the body ----------------------------------------------------------------------------

// Pieces that arrive together are handed over together: a body of one-byte chunks, packed many
// to a TLS record, comes in frames that gather whole records of them, not one frame (and one
// pause of the transfer) per chunk.
TEST_F(HttpClientTest, SmallPiecesThatArriveTogetherShareAFrame) {
  constexpr std::size_t kChunks = 200'000;
  std::string packed;
  for (std::size_t i = 0; i < kChunks; ++i) packed += "1\r\nx\r\n";
  packed += "0\r\n\r\n";
  // The chunked framing written by hand, 16 KiB at a time (a length the client ignores).
  server_->route("/packed", {.headers = {{"Transfer-Encoding", "chunked"}}, .body = packed});
  auto response = get(server_->url("/packed"));
  ASSERT_TRUE(response.has_value()) << response.error().describe();
  auto body = read_body(*response);
  ASSERT_TRUE(body.has_value()) << body.error().describe();
  EXPECT_EQ(body->bytes, std::string(kChunks, 'x'));
  // A record of 16 KiB holds over 2,700 of these chunks.
  EXPECT_LT(body->frames, kChunks / 2000);
}

TEST_F(HttpClientTest, TheTransferWaitsForTheCallerToTakeEachFrame) {
  constexpr std::size_t kBody = 32 << 20;
  server_->route("/large", {.body = pattern(kBody)});
  {
    auto response = get(server_->url("/large"));
    ASSERT_TRUE(response.has_value()) << response.error().describe();
    auto first = response->next_frame();
    ASSERT_TRUE(first.has_value() && first->has_value());
    // However long the caller dawdles, no more than the sockets' buffers leave the server.
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(server_->body_bytes_sent(), kBody / 2);
  }
  // Stopping after a limit: dropping the response abandons the rest.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(server_->body_bytes_sent(), kBody / 2);
}

TEST_F(HttpClientTest, AStopEndsTheWaitForTheHeadOrTheBodyWithoutATimeOut) {
  server_->route("/silent", {.head_delay = HttpsServer::kForever});
  server_->route("/halted",
                 {.body = pattern(100), .pause_after = 10, .pause = HttpsServer::kForever});
  auto client = Client::make(trusting());
  ASSERT_TRUE(client.has_value());
  const auto stop_later = [](std::stop_source& source) {
    return std::jthread([&source] {
      std::this_thread::sleep_for(200ms);
      source.request_stop();
    });
  };
  {
    std::stop_source source;
    auto stopper = stop_later(source);
    const auto start = std::chrono::steady_clock::now();
    auto response = client->send({.url = server_->url("/silent")}, source.get_token());
    ASSERT_FALSE(response.has_value());
    EXPECT_FALSE(response.error().timed_out);
    EXPECT_THAT(texts(response.error()), Contains("operation cancelled"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  {
    std::stop_source source;
    auto response = client->send({.url = server_->url("/halted")}, source.get_token());
    ASSERT_TRUE(response.has_value()) << response.error().describe();
    auto stopper = stop_later(source);
    auto body = read_body(*response);
    ASSERT_FALSE(body.has_value());
    EXPECT_FALSE(body.error().timed_out);
    EXPECT_EQ(texts(body.error()),
              (std::vector<std::string>{"error decoding response body", "operation cancelled"}));
  }
}

// A request may bring a limit of its own (what is left of its caller's time): the shorter of it
// and the client's ends the transfer, before or after the head.
TEST_F(HttpClientTest, TheShorterOfTheClientsAndTheRequestsTimeOutsEndsTheTransfer) {
  server_->route("/silent", {.head_delay = HttpsServer::kForever});
  server_->route("/halted",
                 {.body = pattern(100), .pause_after = 10, .pause = HttpsServer::kForever});
  struct Case {
    std::string name;
    std::string path;
    std::chrono::milliseconds client;
    std::optional<std::chrono::milliseconds> request;
  };
  const std::vector<Case> cases = {
      {"the request's, before the head", "/silent", 60s, 300ms},
      {"the request's, in the body", "/halted", 60s, 300ms},
      {"the client's, shorter than the request's", "/silent", 300ms, 60s},
      {"a request's limit already spent", "/silent", 60s, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = trusting();
    settings.timeout = c.client;
    auto client = Client::make(settings);
    ASSERT_TRUE(client.has_value());
    const auto start = std::chrono::steady_clock::now();
    auto response = client->send({.url = server_->url(c.path), .timeout = c.request});
    std::optional<Error> error;
    if (!response) {
      error = response.error();
    } else if (auto body = read_body(*response); !body) {
      error = body.error();
    }
    ASSERT_TRUE(error.has_value()) << "the transfer ended without a failure";
    EXPECT_TRUE(error->timed_out) << error->describe();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

// The read time-out bounds each wait for data, not the transfer: a body that keeps coming arrives
// whole however long it takes, a silence longer than the limit ends it as a time-out, and the time
// a caller holds a frame, or spends between bounded waits, is not counted against the server.
TEST_F(HttpClientTest, TheReadTimeOutBoundsEachWaitForDataNotTheTransfer) {
  struct Case {
    std::string name;
    HttpsServer::Route route;
    std::optional<std::vector<std::string>> failure_levels;  // nothing: the body arrives whole
  };
  const std::vector<Case> cases = {
      {"a pause shorter than the limit",
       {.body = pattern(100), .pause_after = 10, .pause = 150ms},
       std::nullopt},
      {"a stalled body",
       {.body = pattern(100), .pause_after = 10, .pause = HttpsServer::kForever},
       std::vector<std::string>{"error decoding response body", "operation timed out"}},
      {"a silent head",
       {.body = pattern(100), .head_delay = HttpsServer::kForever},
       std::vector<std::string>{"error sending request", "operation timed out"}},
  };
  // The whole-request limit stays far above the read limit, so only the read time-out ends a
  // case within the bound checked below.
  Settings settings = trusting();
  settings.timeout = 10s;
  settings.read_timeout = 600ms;
  auto client = Client::make(settings);
  ASSERT_TRUE(client.has_value());
  for (const auto& [name, route, failure_levels] : cases) {
    SCOPED_TRACE(name);
    server_->route("/x", route);
    const auto start = std::chrono::steady_clock::now();
    auto response = client->send({.url = server_->url("/x")});
    auto body = response ? read_body(*response) : std::unexpected(response.error());
    if (!failure_levels) {
      ASSERT_TRUE(body.has_value()) << body.error().describe();
      EXPECT_EQ(body->bytes, pattern(100));
      continue;
    }
    ASSERT_FALSE(body.has_value());
    EXPECT_TRUE(body.error().timed_out);
    EXPECT_EQ(texts(body.error()), *failure_levels);
    EXPECT_EQ(body.error().levels.back().io_kind, IoErrorKind::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }

  // Bounded waits add up as one wait, while the time between them is held time: a stalled body
  // waited on in 50 ms steps, each followed by 100 ms of holding, still times out, once 600 ms of
  // waiting (not of holding) have passed. The waits are timed as they were, not as asked: on a
  // busy machine a 50 ms wait can take several times that.
  {
    server_->route("/x", {.body = pattern(100), .pause_after = 10, .pause = HttpsServer::kForever});
    const auto start = std::chrono::steady_clock::now();
    auto stalled = client->send({.url = server_->url("/x")});
    ASSERT_TRUE(stalled.has_value()) << stalled.error().describe();
    std::size_t empty_waits = 0;
    std::chrono::steady_clock::duration waited{};  // driving the transfer since the last data
    std::expected<std::optional<std::string>, Error> frame;
    for (;;) {
      const auto before = std::chrono::steady_clock::now();
      const bool ready = stalled->wait_for_frame(50ms);
      waited += std::chrono::steady_clock::now() - before;
      if (!ready) {
        if (std::chrono::steady_clock::now() - start > 5s) break;  // never timed out
        ++empty_waits;
        std::this_thread::sleep_for(100ms);
        continue;
      }
      frame = stalled->next_frame();
      if (!frame || !*frame) break;
      // The data came somewhere in this wait or in next_frame, where the client's count starts
      // again: the whole stretch is the most it can have counted since.
      waited = std::chrono::steady_clock::now() - before;
    }
    ASSERT_FALSE(frame.has_value());
    EXPECT_TRUE(frame.error().timed_out);
    EXPECT_GE(empty_waits, 1u) << "held between waits";
    EXPECT_GE(waited, 600ms) << "timed out after " << empty_waits << " waits";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }

  // A caller that holds a frame longer than the limit still gets the rest of the body.
  server_->route("/x", {.body = pattern(64 << 10), .write_size = 1024});
  auto response = client->send({.url = server_->url("/x")});
  ASSERT_TRUE(response.has_value()) << response.error().describe();
  auto first = response->next_frame();
  ASSERT_TRUE(first.has_value() && first->has_value());
  std::this_thread::sleep_for(900ms);
  auto rest = read_body(*response);
  ASSERT_TRUE(rest.has_value()) << rest.error().describe();
  EXPECT_EQ(**first + rest->bytes, pattern(64 << 10));
}

// --- Transport failures --------------------------------------------------------------------------

TEST_F(HttpClientTest, TransportFailuresAreChainsOfFixedLevels) {
  enum class Phase { head, body };
  struct Case {
    const char* name;
    std::function<std::string(HttpsServer&)> prepare;  // answers the URL to fetch
    std::function<void(Settings&)> configure;
    Phase phase;
    std::vector<std::string> levels;  // the whole chain, outermost first
    std::optional<IoErrorKind> innermost_kind;
    bool timed_out;
    // What the server saw: never a retry, and nothing at all for a refused scheme.
    std::size_t requests;
    std::size_t connections;
  };
  const auto none = [](Settings&) {};
  const auto short_time_out = [](Settings& s) { s.timeout = 500ms; };
  const auto pause_mid_body = [](HttpsServer& s) {
    s.route("/x", {.body = pattern(100), .pause_after = 10, .pause = HttpsServer::kForever});
    return s.url("/x");
  };
  const Case cases[] = {
      {"a scheme other than https, refused before connecting",
       [](HttpsServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()) + "/x"; },
       none,
       Phase::head,
       {"error sending request", "URL scheme is not allowed"},
       std::nullopt,
       false,
       0,
       0},
      {"a closed port",
       [](HttpsServer&) {
         return "https://127.0.0.1:" + std::to_string(fixtures::closed_loopback_port()) + "/x";
       },
       none,
       Phase::head,
       {"error sending request", "client error (connect)", "connection refused"},
       IoErrorKind::connection_refused,
       false,
       0,
       0},
      {"a name that does not resolve",
       [](HttpsServer&) { return "https://updates.invalid/x"; },
       none,
       Phase::head,
       {"error sending request", "client error (connect)", "dns error"},
       std::nullopt,
       false,
       0,
       0},
      {"a TLS handshake cut short",
       [](HttpsServer& s) {
         s.handshakes(HttpsServer::Handshake::cut);
         return s.url("/x");
       },
       none,
       Phase::head,
       {"error sending request", "client error (connect)", "tls handshake eof"},
       IoErrorKind::unexpected_eof,
       false,
       0,
       1},
      {"a TLS handshake reset",
       [](HttpsServer& s) {
         s.handshakes(HttpsServer::Handshake::reset);
         return s.url("/x");
       },
       none,
       Phase::head,
       {"error sending request", "client error (connect)", "tls handshake failed",
        "connection reset"},
       IoErrorKind::connection_reset,
       false,
       0,
       1},
      {"a TLS handshake never answered",
       [](HttpsServer& s) {
         s.handshakes(HttpsServer::Handshake::hold);
         return s.url("/x");
       },
       short_time_out,
       Phase::head,
       {"error sending request", "client error (connect)", "operation timed out"},
       IoErrorKind::timed_out,
       true,
       0,
       1},
      {"a head that never comes",
       [](HttpsServer& s) {
         s.route("/x", {.head_delay = HttpsServer::kForever});
         return s.url("/x");
       },
       short_time_out,
       Phase::head,
       {"error sending request", "operation timed out"},
       IoErrorKind::timed_out,
       true,
       1,
       1},
      {"a body that stalls",
       pause_mid_body,
       short_time_out,
       Phase::body,
       {"error decoding response body", "operation timed out"},
       IoErrorKind::timed_out,
       true,
       1,
       1},
      {"a body cut short of its length",
       [](HttpsServer& s) {
         s.route("/x", {.body = pattern(100'000), .cut_after = 50'000});
         return s.url("/x");
       },
       none,
       Phase::body,
       {"error decoding response body", "end of file before message length reached"},
       std::nullopt,
       false,
       1,
       1},
      {"a chunked body cut short",
       [](HttpsServer& s) {
         s.route("/x", {.body = pattern(100'000), .chunked = true, .cut_after = 50'000});
         return s.url("/x");
       },
       none,
       Phase::body,
       {"error decoding response body", "end of file before message length reached"},
       std::nullopt,
       false,
       1,
       1},
      {"a body cut before its first byte",
       [](HttpsServer& s) {
         s.route("/x", {.body = pattern(10), .cut_after = 0});
         return s.url("/x");
       },
       none,
       Phase::body,
       {"error decoding response body", "end of file before message length reached"},
       std::nullopt,
       false,
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = HttpsServer::start(*Authorities::get().first);
    ASSERT_TRUE(started.has_value());
    auto& server = **started;
    const std::string url = c.prepare(server);
    Settings settings = trusting();
    c.configure(settings);

    const auto start = std::chrono::steady_clock::now();
    auto response = get(url, settings);
    std::expected<Body, Error> body = std::unexpected(Error{});
    if (c.phase == Phase::head) {
      ASSERT_FALSE(response.has_value()) << "status " << response->status();
    } else {
      ASSERT_TRUE(response.has_value()) << response.error().describe();
      body = read_body(*response);
      ASSERT_FALSE(body.has_value());
    }
    const Error& error = c.phase == Phase::head ? response.error() : body.error();
    EXPECT_EQ(texts(error), c.levels) << error.describe();
    EXPECT_EQ(error.levels.back().io_kind, c.innermost_kind) << error.describe();
    EXPECT_EQ(error.timed_out, c.timed_out) << error.describe();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(server.connections(), c.connections);
  }
}

// --- Trust ---------------------------------------------------------------------------------------

TEST_F(HttpClientTest, ACertificateFromAnUnknownIssuerIsRefusedWhileConnecting) {
  server_->route("/x", {.body = "{}"});
  Settings system_store;
  system_store.timeout = 10s;
  const auto start = std::chrono::steady_clock::now();
  auto response = get(server_->url("/x"), system_store);
  if (response.has_value() && fixtures::under_wine()) {
    GTEST_SKIP() << "Schannel under Wine accepts a server whose CA is in no store; certificate "
                    "failures need real Windows";
  }
  ASSERT_FALSE(response.has_value()) << "status " << response->status();
  EXPECT_EQ(texts(response.error()),
            (std::vector<std::string>{"error sending request", "client error (connect)",
                                      "invalid peer certificate: UnknownIssuer"}))
      << response.error().describe();
  EXPECT_EQ(response.error().levels.back().io_kind, std::nullopt);
  EXPECT_FALSE(response.error().timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(server_->requests().size(), 0u);
  EXPECT_EQ(server_->connections(), 1u);
}

TEST_F(HttpClientTest, TheExtraCaAddsToTheSystemStoreInsteadOfReplacingIt) {
  // The second CA stands in for the system's store.
  const auto& authorities = Authorities::get();
  auto other = HttpsServer::start(*authorities.second);
  ASSERT_TRUE(other.has_value());
  server_->route("/x", {.body = "first"});
  (*other)->route("/x", {.body = "second"});

  Settings system_only;
  system_only.timeout = 10s;
  system_only.system_ca_file = authorities.second->ca();
  Settings both = system_only;
  both.extra_ca_file = authorities.first->ca();

  EXPECT_TRUE(get((*other)->url("/x"), system_only).has_value());
  auto refused = get(server_->url("/x"), system_only);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().levels.back().text, HasSubstr("UnknownIssuer"));

  for (const auto* server : {server_.get(), other->get()}) {
    auto response = get(server->url("/x"), both);
    ASSERT_TRUE(response.has_value()) << response.error().describe();
    EXPECT_EQ(response->status(), 200);
  }

  // And on the real system store, which trusts no test CA (see the unknown issuer case).
  Settings real_store;
  real_store.timeout = 10s;
  real_store.extra_ca_file = authorities.first->ca();
  auto response = get(server_->url("/x"), real_store);
  ASSERT_TRUE(response.has_value()) << response.error().describe();
  EXPECT_EQ(response->status(), 200);
}

TEST_F(HttpClientTest, AnUnreadableExtraCaFailsTheClientItself) {
  fixtures::TempDir dir;
  for (const auto& file : {dir.path() / "missing.pem", dir.path()}) {
    Settings settings;
    settings.extra_ca_file = file;
    auto client = Client::make(settings);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(
        texts(client.error()),
        (std::vector<std::string>{"error building client", "a trusted CA file cannot be read"}));
  }
  EXPECT_EQ(server_->connections(), 0u);
}

}  // namespace
