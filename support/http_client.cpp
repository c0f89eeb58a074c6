// The HTTP client on libcurl's multi interface: one multi handle and one easy handle per request,
// driven on the caller's thread; the write callback takes one frame and pauses the transfer until
// the caller has taken it.
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "support/files.hpp"
#include "support/http_errors.hpp"
#include "support/paths.hpp"

namespace support::http {
namespace {

using detail::body_cut_short;
using detail::certificate_reason;
using detail::certificate_refused_in_handshake;
using detail::handshake_cut_short;
using detail::io_level;

// The most a frame holds: libcurl's largest piece (CURL_MAX_WRITE_SIZE), so that one piece never
// waits for room.
constexpr std::size_t kMaxFrameBytes = CURL_MAX_WRITE_SIZE;

// Enough for any system CA bundle; the extra CA file is a handful of certificates.
constexpr std::size_t kMaxTrustFileBytes = 8 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// --- From libcurl's results to error levels ------------------------------------------------------

// The outer level says which half of the exchange failed.
constexpr std::string_view kSendingLevel = "error sending request";
constexpr std::string_view kBodyLevel = "error decoding response body";
constexpr std::string_view kConnectLevel = "client error (connect)";

struct CodeLevel {
  CURLcode code;
  bool during_connect;     // adds the connect level under the outer one
  std::string_view level;  // empty: the operating system's error (if any) is the level
};

// What each libcurl result means, in the words the program's failure classification reads. A
// result not listed here keeps libcurl's own short description as its level.
constexpr std::array kCodeLevels{
    CodeLevel{CURLE_COULDNT_RESOLVE_HOST, true, "dns error"},
    CodeLevel{CURLE_COULDNT_RESOLVE_PROXY, true, "dns error"},
    CodeLevel{CURLE_COULDNT_CONNECT, true, ""},
    CodeLevel{CURLE_SSL_CONNECT_ERROR, true, "tls handshake failed"},
    CodeLevel{CURLE_PEER_FAILED_VERIFICATION, true, "invalid peer certificate"},
    CodeLevel{CURLE_SEND_ERROR, false, ""},
    CodeLevel{CURLE_RECV_ERROR, false, "connection closed before message completed"},
    CodeLevel{CURLE_GOT_NOTHING, false, "connection closed before message completed"},
    CodeLevel{CURLE_PARTIAL_FILE, false, "end of file before message length reached"},
    CodeLevel{CURLE_OPERATION_TIMEDOUT, false, "operation timed out"},
    CodeLevel{CURLE_BAD_CONTENT_ENCODING, false, "error decoding response body"},
    CodeLevel{CURLE_WEIRD_SERVER_REPLY, false, "invalid HTTP response"},
    CodeLevel{CURLE_HTTP2, false, "http2 protocol error"},
    CodeLevel{CURLE_HTTP2_STREAM, false, "http2 protocol error"},
};

Error error_of(CURL* easy, CURLcode code, bool head_received, const char* message) {
  Error error;
  error.detail = message[0] != '\0' ? message : curl_easy_strerror(code);
  error.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  // A body cut short, and a certificate refused, read alike whatever the TLS library.
  if (code == CURLE_RECV_ERROR && head_received && body_cut_short(message[0] != '\0', os_error))
    code = CURLE_PARTIAL_FILE;
  if (code == CURLE_SSL_CONNECT_ERROR && certificate_refused_in_handshake(error.detail))
    code = CURLE_PEER_FAILED_VERIFICATION;

  error.levels.push_back({std::string(head_received ? kBodyLevel : kSendingLevel), {}});
  const auto* known = std::ranges::find(kCodeLevels, code, &CodeLevel::code);
  bool during_connect = known != kCodeLevels.end() && known->during_connect;
  if (code == CURLE_OPERATION_TIMEDOUT && !head_received) {
    curl_off_t tls_done = 0;
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_done);
    during_connect = tls_done == 0;
  }
  if (during_connect) error.levels.push_back({std::string(kConnectLevel), {}});

  if (code == CURLE_SSL_CONNECT_ERROR && handshake_cut_short(error.detail, os_error)) {
    error.levels.push_back({"tls handshake eof", IoErrorKind::unexpected_eof});
  } else if (code == CURLE_PEER_FAILED_VERIFICATION) {
    long verify_result = 0;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);
    error.levels.push_back({std::string(known->level) + ": " +
                                std::string(certificate_reason(verify_result, error.detail)),
                            {}});
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    error.levels.push_back({std::string(known->level), IoErrorKind::timed_out});
    return error;
  } else if (known == kCodeLevels.end()) {
    error.levels.push_back({curl_easy_strerror(code), {}});
  } else if (!known->level.empty()) {
    // A body that ends without TLS's closing message is an unexpected end of the stream.
    const bool eof = code == CURLE_RECV_ERROR && handshake_cut_short(error.detail, os_error);
    error.levels.push_back({std::string(known->level),
                            eof ? std::optional(IoErrorKind::unexpected_eof) : std::nullopt});
  }
  if (os_error != 0 && !error.levels.back().io_kind) error.levels.push_back(io_level(os_error));
  return error;
}

Error local_error(std::string_view outer, std::string_view level) {
  return Error{{{std::string(outer), {}}, {std::string(level), {}}}, false, {}};
}

// The client asks for no coding (it sends neither Accept-Encoding nor TE), so a body in a coding
// other than chunked framing is one it will not take: a field naming any is refused with the
// head. libcurl would decode a transfer coding unasked, at whatever expansion the server chose.
// The refusal of a head field that names such a coding; nothing for any other field.
std::optional<Error> refuse_unasked_coding(std::string_view field, std::string_view value) {
  constexpr std::string_view kTransfer = "Transfer-Encoding";
  constexpr std::string_view kContent = "Content-Encoding";
  const bool transfer = iequals(field, kTransfer);
  if (!transfer && !iequals(field, kContent)) return std::nullopt;
  const std::string_view allowed = transfer ? "chunked" : "identity";
  while (!value.empty()) {
    const std::size_t comma = std::min(value.find(','), value.size());
    const std::string_view coding = trim(value.substr(0, comma));
    if (!coding.empty() && !iequals(coding, allowed)) {
      return Error{{{std::string(kBodyLevel), {}}},
                   false,
                   "the response's " + std::string(transfer ? kTransfer : kContent) +
                       " names a coding that was not asked for"};
    }
    value.remove_prefix(std::min(comma + 1, value.size()));
  }
  return std::nullopt;
}

// No data arrived within the read time-out: the same levels as libcurl's own time-out.
Error read_timed_out(std::string_view outer, std::chrono::milliseconds limit) {
  return Error{{{std::string(outer), {}}, {"operation timed out", IoErrorKind::timed_out}},
               true,
               "no data for " + std::to_string(limit.count()) + " ms"};
}

}  // namespace

std::string Error::describe() const {
  std::string text;
  for (const auto& level : levels) {
    if (!text.empty()) text += " -> ";
    text += level.text;
  }
  if (!detail.empty()) text += " [" + detail + "]";
  return text;
}

// --- One transfer --------------------------------------------------------------------------------

class Response::Transfer {
 public:
  Transfer() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    wake_.reset();
    if (multi_ != nullptr && easy_ != nullptr && added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  std::expected<void, Error> start(const Settings& settings, const std::string& trust_store,
                                   const Request& request, std::stop_token stop) {
    if (multi_ == nullptr || easy_ == nullptr)
      return std::unexpected(local_error(kSendingLevel, "out of memory"));
    // A handle of its own per request: no connection is ever reused, so libcurl never sends a
    // request again on a reused connection that turns out dead, its one retry of its own.
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, message_.data());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    std::string schemes;
    for (const auto& scheme : settings.allowed_schemes)
      schemes += (schemes.empty() ? "" : ",") + scheme;
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, schemes.c_str());
    std::optional<std::chrono::milliseconds> timeout = settings.timeout;
    if (request.timeout) timeout = timeout ? std::min(*timeout, *request.timeout) : request.timeout;
    if (timeout) {
      // libcurl reads 0 as no limit: a limit already spent ends at the first chance instead.
      const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 1,
                                                                 std::numeric_limits<long>::max());
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
    }
    if (settings.connect_timeout)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(settings.connect_timeout->count()));
    if (!trust_store.empty()) {
      curl_blob blob{const_cast<char*>(trust_store.data()), trust_store.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    // Where the TLS library checks revocation (Schannel), a certificate without revocation data,
    // or whose revocation server cannot be reached, passes, as in browsers; a revoked one still
    // fails. The OpenSSL build checks no revocation and ignores this.
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (request.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      curl_slist* grown = curl_slist_append(headers_, line.c_str());
      if (grown == nullptr) return std::unexpected(local_error(kSendingLevel, "out of memory"));
      headers_ = grown;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
      return std::unexpected(local_error(kSendingLevel, "out of memory"));
    added_ = true;
    read_timeout_ = settings.read_timeout;
    stop_ = stop;
    if (stop_.stop_possible()) wake_.emplace(stop_, Wake{multi_});

    pump([this] { return head_received_; });
    // A failure after the head belongs to the body: next_frame answers it.
    if (failure_ && !head_received_) return std::unexpected(*failure_);
    return {};
  }

  std::uint16_t status() const {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
  }

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [field, value] : head_)
      if (iequals(field, name)) return value;
    return std::nullopt;
  }

  std::optional<std::uint64_t> content_length() const {
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
  }

  std::expected<std::optional<std::string>, Error> next_frame() {
    wait_for_frame(std::nullopt);
    if (frame_) return std::exchange(frame_, std::nullopt);
    if (failure_) return std::unexpected(*failure_);
    return std::nullopt;
  }

  bool wait_for_frame(std::optional<std::chrono::milliseconds> limit) {
    if (!frame_ && !failure_ && !finished_) {
      if (paused_) {
        paused_ = false;
        // May hand the held data to on_body at once.
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      pump([this] { return frame_.has_value(); }, limit);
    }
    return frame_ || failure_ || finished_;
  }

 private:
  struct Wake {
    CURLM* multi;
    void operator()() const { curl_multi_wakeup(multi); }
  };

  using SteadyClock = std::chrono::steady_clock;

  // Drives the transfer until `ready` holds, the transfer ends, a stop is requested, no data
  // arrives within the read time-out or `limit` has passed. The read time-out counts only time
  // spent here, added up over the calls since the last data: while the caller holds a frame (or
  // does anything else between two calls) the transfer is not driven, and that wait is the
  // caller's, not the server's.
  template <class Ready>
  void pump(Ready ready, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    const auto entered = SteadyClock::now();
    // Driven time without data: what earlier calls left (reset by new data), and this call's.
    const auto idle = [&] { return idle_ + (SteadyClock::now() - std::max(entered, last_data_)); };
    struct KeepIdle {
      decltype(idle)& now;
      SteadyClock::duration& kept;
      ~KeepIdle() { kept = now(); }
    } keep_idle{idle, idle_};
    while (!ready() && !finished_ && !failure_) {
      if (stop_.stop_requested()) {
        failure_ = local_error(head_received_ ? kBodyLevel : kSendingLevel, "operation cancelled");
        return;
      }
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        failure_ = local_error(head_received_ ? kBodyLevel : kSendingLevel, "transfer failed");
        return;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        finished_ = true;
        if (message->data.result != CURLE_OK) {
          // A failure of the client's own (a refused head) ended the transfer: it stands.
          if (!failure_)
            failure_ = error_of(easy_, message->data.result, head_received_, message_.data());
        } else if (!failure_) {
          head_received_ = true;  // a head with no blank line after it (a bodiless end)
        }
      }
      if (ready() || finished_) return;
      std::chrono::milliseconds wait{1000};
      if (read_timeout_) {
        const auto left = *read_timeout_ - idle();
        if (left <= SteadyClock::duration::zero()) {
          failure_ = read_timed_out(head_received_ ? kBodyLevel : kSendingLevel, *read_timeout_);
          return;
        }
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
      }
      if (limit) {
        const auto left = entered + *limit - SteadyClock::now();
        if (left <= SteadyClock::duration::zero()) return;
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
      }
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_) {
    auto& self = *static_cast<Transfer*>(self_);
    self.data_arrived();
    const std::string_view line(data, size * count);
    if (self.head_received_) return size * count;  // trailers
    if (line.starts_with("HTTP/")) {
      self.head_.clear();  // a new head: the one before was informational
    } else if (trim(line).empty()) {
      long code = 0;
      curl_easy_getinfo(self.easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code < 200) return size * count;
      for (const auto& [field, value] : self.head_) {
        if (auto refused = refuse_unasked_coding(field, value)) {
          self.failure_ = std::move(refused);
          return 0;  // ends the transfer before a byte of the body is taken
        }
      }
      self.head_received_ = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      self.head_.emplace_back(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
  }

  // Pieces join the frame not yet taken while it has room; only a piece that does not fit pauses
  // the transfer, and libcurl then holds that piece alone (with no coding, it is never handed
  // more than one read at a time). Each resumption hands it over whole, so nothing held is
  // copied twice. (A decoded body could leave libcurl holding many frames, every one of them
  // copied again at each resumption: the coding refusal above rules that out.)
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_) {
    auto& self = *static_cast<Transfer*>(self_);
    self.data_arrived();
    const std::size_t length = size * count;
    if (self.frame_ && self.frame_->size() + length > kMaxFrameBytes) {
      self.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!self.frame_) self.frame_.emplace();
    self.frame_->append(data, length);
    return length;
  }

  void data_arrived() {
    last_data_ = SteadyClock::now();
    idle_ = SteadyClock::duration::zero();
  }

  CURLM* multi_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  std::array<char, CURL_ERROR_SIZE> message_{};
  std::vector<std::pair<std::string, std::string>> head_;
  bool head_received_ = false;
  bool finished_ = false;
  bool paused_ = false;
  std::optional<std::string> frame_;  // taken by next_frame; while it is held the transfer waits
  std::optional<Error> failure_;
  std::optional<std::chrono::milliseconds> read_timeout_;
  SteadyClock::time_point last_data_{};  // when the last piece of the head or body arrived
  // Driven time since then that earlier calls of pump() left, which the read time-out counts.
  SteadyClock::duration idle_{};
  std::stop_token stop_;
  std::optional<std::stop_callback<Wake>> wake_;  // declared last: goes first
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const {
  return transfer_->status();
}
std::optional<std::string> Response::header(std::string_view name) const {
  return transfer_->header(name);
}
std::optional<std::uint64_t> Response::content_length() const {
  return transfer_->content_length();
}
std::expected<std::optional<std::string>, Error> Response::next_frame() {
  return transfer_->next_frame();
}
bool Response::wait_for_frame(std::chrono::milliseconds limit) {
  return transfer_->wait_for_frame(limit);
}

// --- The client ----------------------------------------------------------------------------------

std::expected<Client, Error> Client::make(Settings settings) {
  // Once for the process, before the first handle; thread-safe as a static's initialisation.
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (started != CURLE_OK) {
    return std::unexpected(
        Error{{{"error building client", {}}, {"the HTTP library cannot start", {}}},
              false,
              curl_easy_strerror(started)});
  }
  std::string trust_store;
  if (settings.extra_ca_file || settings.system_ca_file) {
    const auto read = [&](const std::filesystem::path& file) -> std::expected<void, Error> {
      auto bytes = read_regular_file(file, kMaxTrustFileBytes);
      if (!bytes) {
        return std::unexpected(
            Error{{{"error building client", {}}, {"a trusted CA file cannot be read", {}}},
                  false,
                  utf8_from_path(file) + ": " + std::string(to_string(bytes.error()))});
      }
      trust_store += *bytes;
      if (!trust_store.empty() && trust_store.back() != '\n') trust_store += '\n';
      return {};
    };
    std::optional<std::filesystem::path> system = settings.system_ca_file;
    if (!system) {
      // libcurl's built-in bundle, asked of a handle since CURLOPT_CAINFO_BLOB replaces it.
      CURL* probe = curl_easy_init();
      char* bundle = nullptr;
      if (probe != nullptr && curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle) == CURLE_OK &&
          bundle != nullptr)
        system = bundle;
      curl_easy_cleanup(probe);
    }
    if (system)
      if (auto done = read(*system); !done) return std::unexpected(done.error());
    if (settings.extra_ca_file)
      if (auto done = read(*settings.extra_ca_file); !done) return std::unexpected(done.error());
  }
  return Client(std::move(settings), std::move(trust_store));
}

std::expected<Response, Error> Client::send(const Request& request, std::stop_token stop) const {
  // The scheme is checked here as well as by libcurl, so that a refused URL never reaches a socket
  // and reads the same whatever libcurl's version says about it.
  CURLU* url = curl_url();
  if (url == nullptr) return std::unexpected(local_error(kSendingLevel, "out of memory"));
  char* scheme = nullptr;
  const bool parsed = curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  const bool allowed = parsed && std::ranges::find(settings_.allowed_schemes, scheme) !=
                                     settings_.allowed_schemes.end();
  curl_free(scheme);
  curl_url_cleanup(url);
  if (!parsed) return std::unexpected(local_error(kSendingLevel, "invalid URL"));
  if (!allowed) return std::unexpected(local_error(kSendingLevel, "URL scheme is not allowed"));

  auto transfer = std::make_unique<Response::Transfer>();
  if (auto started = transfer->start(settings_, trust_store_, request, std::move(stop)); !started)
    return std::unexpected(started.error());
  return Response(std::move(transfer));
}

}  // namespace support::http
