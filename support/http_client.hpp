// An HTTP client over libcurl for the program's own requests to its servers: HTTPS only unless
// told otherwise, redirects never followed, no retries, a whole-request time-out, and the body
// pulled frame by frame so a caller can stop at a size limit without the rest being read.
//
//   Client client = *Client::make({.timeout = 15s});
//   auto response = client.send({.url = "https://host/file.json",
//                                .headers = {{"Cache-Control", "no-cache"}}});
//   if (!response) ... response.error().timed_out ... response.error().levels ...
//   response->status(); response->header("Retry-After");
//   for (;;) {
//     auto frame = response->next_frame();  // an Error, the end (std::nullopt), or some bytes
//     if (!frame || !*frame) break;
//     ... **frame ...
//   }
//
// Transport failures are values: a chain of levels, outermost first, each with a fixed display
// text and, where the operating system told one, an I/O error kind; plus the client's own verdict
// whether the failure was a time-out. The level texts are fixed phrases of this client (see the
// table in http_client.cpp); libcurl's own message is kept apart in `detail`, for people only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::http {

enum class IoErrorKind : std::uint8_t {
  connection_refused,
  connection_reset,
  connection_aborted,
  broken_pipe,
  timed_out,
  unexpected_eof,
  other,
};

struct ErrorLevel {
  std::string text;
  std::optional<IoErrorKind> io_kind;  // set when this level is an operating-system I/O error
};

struct Error {
  std::vector<ErrorLevel> levels;  // outermost first, never empty
  bool timed_out = false;          // the whole-request, connect or read time-out ran out
  std::string detail;              // libcurl's message, for logs read by people; may be empty

  // "level -> level -> level", then the detail in brackets when there is one.
  std::string describe() const;
};

struct Settings {
  // Lower-case URL schemes a request may use; any other fails before a connection is made.
  std::vector<std::string> allowed_schemes{"https"};
  // Limit on the whole request, from the start of send() to the end of the body.
  std::optional<std::chrono::milliseconds> timeout{};
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Longest wait for the next data of a response (its head or the next piece of its body) while
  // the transfer is driven; time in which the caller holds a frame does not count. Running out is
  // a time-out like the whole-request one.
  std::optional<std::chrono::milliseconds> read_timeout{};
  // One more certificate authority to trust, besides the system's store (development builds name
  // one for a local server; see support::extra_ca_from_environment). Read when the client is made.
  std::optional<std::filesystem::path> extra_ca_file{};
  // The store the extra CA is added to: libcurl's built-in bundle when unset. Tests point it at a
  // stand-in to check that the extra CA adds to the store rather than replacing it.
  std::optional<std::filesystem::path> system_ca_file{};
};

struct Request {
  std::string method = "GET";  // sent without a request body
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};  // besides libcurl's defaults
  // A limit on this request's whole time, like the client's `timeout`; the shorter one applies.
  std::optional<std::chrono::milliseconds> timeout{};
};

// One transfer in progress, from its response head on. Dropping it abandons the transfer and
// closes its connection. Used by one thread at a time; the stop token given to send() may be
// triggered from any thread.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const;
  // The first value of the header `name` (compared without regard to ASCII case), with the
  // surrounding white space removed; the bytes are otherwise as received.
  std::optional<std::string> header(std::string_view name) const;
  // The length the response declares for its body, when it declares one.
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body: what arrived since the last one, at most 16 KiB; std::nullopt
  // once the body is complete. The transfer waits while a frame is not taken, so
  // memory never grows beyond one frame. After an error every later call answers the same error.
  // Trailer fields of a chunked body are not surfaced.
  std::expected<std::optional<std::string>, Error> next_frame();
  // Drives the transfer for at most `limit`: true once next_frame() answers without waiting (a
  // frame, the end or an error is there), false when the limit came first. The waits add up
  // against the read time-out as one; the time between them is held time, which does not.
  bool wait_for_frame(std::chrono::milliseconds limit);

 private:
  friend class Client;
  class Transfer;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

class Client {
 public:
  // Fails when the extra CA file (or the stand-in system store) cannot be read.
  static std::expected<Client, Error> make(Settings settings);

  // Sends the request and waits for the response head. A stop requested through `stop` (from any
  // thread) ends the wait, and later reads of the body, with an error that is not a time-out.
  std::expected<Response, Error> send(const Request& request, std::stop_token stop = {}) const;

  const Settings& settings() const { return settings_; }

 private:
  Client(Settings settings, std::string trust_store)
      : settings_(std::move(settings)), trust_store_(std::move(trust_store)) {}
  Settings settings_;
  std::string trust_store_;  // PEM of the system store plus the extra CA; empty without an extra CA
};

}  // namespace support::http
