// The HTTP client's reading of OpenSSL's and the system's words, on POSIX systems.
#include <array>
#include <cerrno>
#include <cstring>

#include "support/http_errors.hpp"

namespace support::http::detail {
namespace {

struct IoLevel {
  int os_error;
  IoErrorKind kind;
  std::string_view text;
};

constexpr std::array kIoLevels{
    IoLevel{ECONNREFUSED, IoErrorKind::connection_refused, "connection refused"},
    IoLevel{ECONNRESET, IoErrorKind::connection_reset, "connection reset"},
    IoLevel{ECONNABORTED, IoErrorKind::connection_aborted, "connection aborted"},
    IoLevel{EPIPE, IoErrorKind::broken_pipe, "broken pipe"},
    IoLevel{ETIMEDOUT, IoErrorKind::timed_out, "operation timed out"},
};

}  // namespace

ErrorLevel io_level(long os_error) {
  for (const auto& io : kIoLevels)
    if (io.os_error == os_error) return {std::string(io.text), io.kind};
  return {std::string("I/O error: ") + std::strerror(static_cast<int>(os_error)),
          IoErrorKind::other};
}

// Certificate verdicts by OpenSSL's verification result codes (stable values of its ABI).
std::string_view certificate_reason(long verify_result, std::string_view) {
  switch (verify_result) {
    case 2:   // unable to get issuer certificate
    case 18:  // self-signed leaf
    case 19:  // self-signed certificate in the chain
    case 20:  // unable to get local issuer certificate
    case 21:  // unable to verify the first certificate
      return "UnknownIssuer";
    case 9:
      return "NotValidYet";
    case 10:
      return "Expired";
    case 23:
      return "Revoked";
    case 0:   // the chain verified; libcurl's own host-name check refused it
    case 62:  // host name mismatch
    case 64:  // IP address mismatch
      return "NotValidForName";
    default:
      return "Other";
  }
}

bool certificate_refused_in_handshake(std::string_view) {
  return false;
}

bool handshake_cut_short(std::string_view detail, long os_error) {
  return detail.find("unexpected eof") != std::string_view::npos ||
         (detail.find("SSL_ERROR_SYSCALL") != std::string_view::npos && os_error == 0);
}

// OpenSSL's end of the stream reaches libcurl as one: a short body is CURLE_PARTIAL_FILE already.
bool body_cut_short(bool, long) {
  return false;
}

}  // namespace support::http::detail
