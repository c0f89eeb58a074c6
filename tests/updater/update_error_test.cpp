// Tests of the update error values: the code rule, HTTP statuses, Retry-After, the classification
// of transport failures and the update component's failures.
#include "updater/update_error.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace updater {
namespace {

using namespace std::chrono_literals;
using support::http::ErrorLevel;
using support::http::IoErrorKind;

TEST(UpdateErrorCode, FollowsTheCodeRule) {
  const std::string eighty(80, 'A');
  const struct {
    std::string text;
    std::string code;
  } cases[] = {
      {"UPDATE_BUSY", "UPDATE_BUSY"},
      {"UPDATE_SAVE_FAILED: the page said no", "UPDATE_SAVE_FAILED"},
      {"X", "X"},
      {"A1_", "A1_"},
      {eighty, eighty},
      {eighty + ": detail", eighty},
      {eighty + "A", "UPDATE_FAILED"},
      {"", "UPDATE_FAILED"},
      {":UPDATE_BUSY", "UPDATE_FAILED"},
      {"update_busy", "UPDATE_FAILED"},
      {"UPDATE_BUSY : detail", "UPDATE_FAILED"},
      {" UPDATE_BUSY", "UPDATE_FAILED"},
      {"UPDATE-BUSY", "UPDATE_FAILED"},
      {"UPDATE_\xC3\x89TAT", "UPDATE_FAILED"},
      {"relative URL without a base", "UPDATE_FAILED"},
  };
  for (const auto& c : cases) {
    const UpdateError error = update_error_from_string(c.text);
    EXPECT_EQ(error.code, c.code) << c.text;
    EXPECT_EQ(error.kind, UpdateErrorKind::policy);
    EXPECT_TRUE(error.causes.empty());
    EXPECT_FALSE(error.retry_after);
    EXPECT_FALSE(error.http_status);
    EXPECT_FALSE(error.retryable);
    // The dropped remainder never reaches the published text.
    EXPECT_EQ(describe_update_error(error), c.code);
  }
}

TEST(UpdateErrorText, KeepsTextFromOutsideAsItCame) {
  const struct {
    UpdateError error;
    std::string code;
    std::string published;
  } cases[] = {
      // After the code, whatever it holds, an empty text included.
      {update_error_with_detail("UPDATE_SAVE_FAILED", "disk full"), "UPDATE_SAVE_FAILED",
       "UPDATE_SAVE_FAILED: disk full"},
      {update_error_with_detail("UPDATE_SAVE_FAILED", ""), "UPDATE_SAVE_FAILED",
       "UPDATE_SAVE_FAILED: "},
      {update_error_with_detail("UPDATE_INSTALL", "a: b (c)"), "UPDATE_INSTALL",
       "UPDATE_INSTALL: a: b (c)"},
      // Alone: a text that is not a code, whatever it looks like.
      {external_update_error("relative URL without a base"), "UPDATE_FAILED",
       "relative URL without a base"},
      {external_update_error("DESKTOP_ACCESS_DENIED: Use the page."), "UPDATE_FAILED",
       "DESKTOP_ACCESS_DENIED: Use the page."},
      {external_update_error(""), "UPDATE_FAILED", ""},
      {external_update_error(":x"), "UPDATE_FAILED", ":x"},
      {external_update_error("UPDATE_FAILED "), "UPDATE_FAILED", "UPDATE_FAILED "},
      // A code alone is that code.
      {external_update_error("HOST_UPDATING"), "HOST_UPDATING", "HOST_UPDATING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.published);
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_TRUE(c.error.causes.empty());
    EXPECT_FALSE(c.error.retryable);
    EXPECT_EQ(describe_update_error(c.error), c.published);
  }
  EXPECT_EQ(external_update_error("HOST_UPDATING"), update_error_from_string("HOST_UPDATING"));
}

TEST(HttpStatusError, MapsEveryStatus) {
  const struct {
    std::uint16_t status;
    std::string code;
    bool retryable;
  } cases[] = {
      {404, "UPDATE_CHANNEL_UNAVAILABLE", false},
      {408, "UPDATE_HTTP_408", true},
      {429, "UPDATE_HTTP_429", true},
      {500, "UPDATE_HTTP_500", true},
      {502, "UPDATE_HTTP_502", true},
      {503, "UPDATE_HTTP_503", true},
      {504, "UPDATE_HTTP_504", true},
      {501, "UPDATE_HTTP_501", false},
      {505, "UPDATE_HTTP_505", false},
      {302, "UPDATE_HTTP_302", false},
      {401, "UPDATE_HTTP_401", false},
      {0, "UPDATE_HTTP_0", false},
      {65535, "UPDATE_HTTP_65535", false},
  };
  for (const auto& c : cases) {
    for (const std::optional<RetryDelay> delay :
         {std::optional<RetryDelay>(), std::optional<RetryDelay>(30s)}) {
      const UpdateError error = http_status_error(c.status, delay);
      EXPECT_EQ(error.code, c.code) << c.status;
      EXPECT_EQ(error.retryable, c.retryable) << c.status;
      EXPECT_EQ(error.kind, UpdateErrorKind::http);
      EXPECT_EQ(error.http_status, c.status);
      EXPECT_EQ(error.retry_after, delay) << "kept unchanged, also for 404";
      EXPECT_TRUE(error.causes.empty());
      EXPECT_EQ(describe_update_error(error), c.code) << "published bare";
    }
  }
}

TEST(ParseRetryAfter, ReadsSecondsAndHttpDates) {
  // Sun, 06 Nov 1994 08:49:37 GMT, plus half a second so date arithmetic keeps the fraction.
  const auto now = std::chrono::system_clock::time_point(784111777s) + 500ms;
  const struct {
    std::optional<std::string> value;
    std::optional<RetryDelay> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"30", 30s},
      {" 30 ", 30s},
      {"\t7\t", 7s},
      {"+5", 5s},
      {"0", 0s},
      {"00012", 12s},
      {"18446744073709551615", RetryDelay::max()},  // fits 64 bits; clamped, never wrapped
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"++5", std::nullopt},
      {"5 s", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 59500ms},    // a minute ahead, IMF-fixdate
      {"Sunday, 06-Nov-94 08:50:37 GMT", 59500ms},   // RFC 850
      {"Sun Nov  6 08:50:37 1994", 59500ms},         // asctime
      {" Sun, 06 Nov 1994 08:50:37 GMT ", 59500ms},  // trimmed
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},         // now, rounded down: not in the future
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0s},         // past
      {"Sun, 06 Nov 1994 08:50:37 PST", std::nullopt},
      {"Mon, 06 Nov 1994 08:50:37 GMT", std::nullopt},  // wrong weekday
  };
  for (const auto& c : cases) {
    const auto parsed =
        parse_retry_after(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt, now);
    EXPECT_EQ(parsed, c.expected) << c.value.value_or("<absent>");
  }
  // The last day of year 9999 is farther than the duration reaches: clamped, never wrapped.
  const auto far = parse_retry_after("Fri, 31 Dec 9999 23:59:59 GMT", now);
  ASSERT_TRUE(far);
  EXPECT_GT(*far, std::chrono::years(250));
}

TEST(ParseRetryAfter, UsesTheSystemClockByDefault) {
  const auto soon = parse_retry_after("Fri, 31 Dec 9999 23:59:59 GMT");
  ASSERT_TRUE(soon);
  EXPECT_GT(*soon, 0s);
  EXPECT_EQ(parse_retry_after("Thu, 01 Jan 1970 00:00:00 GMT"), RetryDelay::zero());
}

support::http::Error chain(std::vector<ErrorLevel> levels, bool timed_out = false) {
  support::http::Error error;
  error.levels = std::move(levels);
  error.timed_out = timed_out;
  return error;
}

ErrorLevel text_level(std::string text) {
  return ErrorLevel{.text = std::move(text), .io_kind = std::nullopt};
}
ErrorLevel io_level(IoErrorKind kind, std::string text = "os error") {
  return ErrorLevel{.text = std::move(text), .io_kind = kind};
}

TEST(ClassifyUpdateError, ChoosesOnePhrasePerLevelInTableOrder) {
  const struct {
    ErrorLevel level;
    std::string_view phrase;
    bool retryable_hit;
    bool certificate;
  } cases[] = {
      {text_level("invalid peer certificate: UnknownIssuer"), "certificate validation failed",
       false, true},
      {text_level("bad CERTIFICATE"), "certificate validation failed", false, true},
      {text_level("unknownissuer"), "certificate validation failed", false, true},
      {text_level("Invalid Peer"), "certificate validation failed", false, true},
      // Certificate wins over every later test, also over an I/O kind.
      {io_level(IoErrorKind::connection_reset, "certificate expired"),
       "certificate validation failed", false, true},
      {text_level("TLS handshake EOF"), "tls handshake eof", true, false},
      {io_level(IoErrorKind::unexpected_eof, "tls handshake eof"), "tls handshake eof", true,
       false},
      {io_level(IoErrorKind::connection_refused), "connection refused", true, false},
      {io_level(IoErrorKind::connection_reset), "connection reset", true, false},
      {io_level(IoErrorKind::connection_aborted), "connection aborted", true, false},
      {io_level(IoErrorKind::broken_pipe), "broken pipe", true, false},
      {io_level(IoErrorKind::timed_out), "operation timed out", true, false},
      {io_level(IoErrorKind::unexpected_eof), "unexpected end of stream", true, false},
      {io_level(IoErrorKind::other), "unclassified I/O error (details omitted)", false, false},
      // An I/O level is judged by its kind, even when its text would match a later row.
      {io_level(IoErrorKind::other, "dns error"), "unclassified I/O error (details omitted)", false,
       false},
      {text_level("connection closed before message completed"), "response body interrupted", true,
       false},
      {text_level("end of file before message length reached"), "response body interrupted", true,
       false},
      {text_level("DNS ERROR: no such host"), "DNS resolution failed", false, false},
      {text_level("client error (Connect)"), "client connect error", false, false},
      {text_level("error sending request for url (https://x/)"), "request send failed", false,
       false},
      {text_level("error decoding response body"), "response body read failed", false, false},
      {text_level("error reading a body from connection"), "response body read failed", false,
       false},
      {text_level("operation timed out"), "unclassified cause (details omitted)", false, false},
      {text_level("secret-token=abc123 refused"), "unclassified cause (details omitted)", false,
       false},
      {text_level(""), "unclassified cause (details omitted)", false, false},
  };
  for (const auto& c : cases) {
    const UpdateError error = classify_update_error(chain({c.level}), false);
    SCOPED_TRACE(c.level.text);
    EXPECT_EQ(error.code, "UPDATE_NETWORK");
    EXPECT_EQ(error.causes, std::vector<std::string_view>{c.phrase});
    EXPECT_EQ(error.retryable, c.retryable_hit);
    EXPECT_EQ(error.kind,
              c.certificate ? UpdateErrorKind::certificate : UpdateErrorKind::transport);
    EXPECT_FALSE(error.http_status);
    EXPECT_FALSE(error.retry_after);
    // With the client's time-out verdict: retryable unless a certificate failed.
    const UpdateError timed = classify_update_error(chain({c.level}), true);
    EXPECT_EQ(timed.retryable, !c.certificate);
    EXPECT_EQ(timed.kind, c.certificate ? UpdateErrorKind::certificate : UpdateErrorKind::timeout);
  }
}

TEST(ClassifyUpdateError, WalksTheChainOutermostFirst) {
  const UpdateError refused = classify_update_error(
      chain({text_level("error sending request"), text_level("client error (connect)"),
             io_level(IoErrorKind::connection_refused, "Connection refused (os error 111)")}),
      false);
  EXPECT_EQ(describe_update_error(refused),
            "UPDATE_NETWORK: transport (request send failed -> client connect error -> connection "
            "refused)");
  EXPECT_TRUE(refused.retryable);

  // A certificate failure anywhere wins over a time-out and stops retries; the walk goes on.
  const UpdateError certificate = classify_update_error(
      chain({text_level("invalid peer Certificate"), io_level(IoErrorKind::timed_out)}), true);
  EXPECT_EQ(certificate.kind, UpdateErrorKind::certificate);
  EXPECT_EQ(certificate.causes, (std::vector<std::string_view>{"certificate validation failed",
                                                               "operation timed out"}));
  EXPECT_FALSE(certificate.retryable);
  EXPECT_EQ(describe_update_error(certificate),
            "UPDATE_NETWORK: certificate (certificate validation failed -> operation timed out)");

  const UpdateError dns = classify_update_error(chain({text_level("dns error")}), false);
  EXPECT_EQ(describe_update_error(dns), "UPDATE_NETWORK: transport (DNS resolution failed)");
  EXPECT_FALSE(dns.retryable);
  const UpdateError dns_timeout = classify_update_error(chain({text_level("dns error")}), true);
  EXPECT_EQ(describe_update_error(dns_timeout), "UPDATE_NETWORK: timeout (DNS resolution failed)");
  EXPECT_TRUE(dns_timeout.retryable);
}

TEST(ClassifyUpdateError, KeepsAtMostTwelveCauses) {
  for (const std::size_t depth : {11u, 12u, 13u, 15u}) {
    support::http::Error failure;
    for (std::size_t i = 0; i < depth; ++i)
      failure.levels.push_back(text_level("error sending request"));
    // A retryable level past the cap does not count.
    failure.levels.push_back(io_level(IoErrorKind::connection_reset));
    const UpdateError error = classify_update_error(failure, false);
    EXPECT_EQ(error.causes.size(), std::min<std::size_t>(depth + 1, 12)) << depth;
    EXPECT_EQ(error.retryable, depth < 12) << depth;
  }
}

TEST(ClassifyUpdateError, NeverCarriesTheClientsOwnTexts) {
  support::http::Error failure =
      chain({text_level("error sending request to https://user:hunter2@host/?token=abc")});
  failure.detail = "curl: (7) Failed to connect to host port 443: Connection refused token=abc";
  const std::string text = describe_update_error(classify_update_error(failure, false));
  EXPECT_EQ(text, "UPDATE_NETWORK: transport (request send failed)");
}

TEST(MapUpdaterPluginError, MapsEachRole) {
  using Kind = framework::UpdateComponentError::Kind;
  const support::http::Error timeout =
      chain({text_level("error sending request"), io_level(IoErrorKind::timed_out)}, true);
  const struct {
    framework::UpdateComponentError error;
    std::string published;
    bool retryable;
  } cases[] = {
      {{Kind::signature_base64, {}, "Invalid symbol 45, offset 3."},
       "UPDATE_SIGNATURE_INVALID",
       false},
      {{Kind::signature_not_text, {}, "invalid utf-8"}, "UPDATE_SIGNATURE_INVALID", false},
      {{Kind::signature_verification, {}, "signature mismatch"}, "UPDATE_SIGNATURE_INVALID", false},
      {{Kind::http_client, timeout, "request timed out"},
       "UPDATE_NETWORK: timeout (request send failed -> operation timed out)",
       true},
      {{Kind::http_client, std::nullopt, "no client error given"}, "UPDATE_PLUGIN_FAILED", false},
      {{Kind::other, {}, "UPDATE_SOMETHING: target not found"}, "UPDATE_PLUGIN_FAILED", false},
  };
  for (const auto& c : cases) {
    const UpdateError error = map_updater_plugin_error(c.error);
    EXPECT_EQ(describe_update_error(error), c.published) << c.error.text;
    EXPECT_EQ(error.retryable, c.retryable) << c.error.text;
  }
}

}  // namespace
}  // namespace updater
