// The HTTP client's reading of Schannel's and Winsock's words, on Windows: the same levels and
// kinds as OpenSSL's and errno's give on POSIX systems.

// Windows headers need windows.h (winsock2.h before it) first.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <array>
#include <string>

#include "support/http_errors.hpp"
#include "support/text_win32.hpp"

namespace support::http::detail {
namespace {

struct IoLevel {
  long os_error;
  IoErrorKind kind;
  std::string_view text;
};

// Winsock's codes for what errno names on POSIX systems (EPIPE: a send on a socket shut down).
constexpr std::array kIoLevels{
    IoLevel{WSAECONNREFUSED, IoErrorKind::connection_refused, "connection refused"},
    IoLevel{WSAECONNRESET, IoErrorKind::connection_reset, "connection reset"},
    IoLevel{WSAECONNABORTED, IoErrorKind::connection_aborted, "connection aborted"},
    IoLevel{WSAESHUTDOWN, IoErrorKind::broken_pipe, "broken pipe"},
    IoLevel{WSAETIMEDOUT, IoErrorKind::timed_out, "operation timed out"},
};

bool mentions(std::string_view detail, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names)
    if (detail.find(name) != std::string_view::npos) return true;
  return false;
}

}  // namespace

ErrorLevel io_level(long os_error) {
  for (const auto& io : kIoLevels)
    if (io.os_error == os_error) return {std::string(io.text), io.kind};
  return {"I/O error: " + windows_error_text(static_cast<unsigned long>(os_error)),
          IoErrorKind::other};
}

// Schannel leaves no verification result (CURLINFO_SSL_VERIFYRESULT); libcurl's message names the
// chain's trust error (with a CA of the program's own) or the handshake's security status (with
// the system's store).
std::string_view certificate_reason(long, std::string_view detail) {
  if (mentions(detail, {"CERT_TRUST_IS_UNTRUSTED_ROOT", "CERT_TRUST_IS_PARTIAL_CHAIN",
                        "SEC_E_UNTRUSTED_ROOT", "CERT_E_UNTRUSTEDROOT", "CERT_E_CHAINING"}))
    return "UnknownIssuer";
  if (mentions(detail, {"CERT_TRUST_IS_REVOKED", "CRYPT_E_REVOKED"})) return "Revoked";
  // Windows reports a certificate outside its validity period one way, before or after it: the
  // time check names no side.
  if (mentions(detail, {"CERT_TRUST_IS_NOT_TIME_VALID", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED"}))
    return "Expired";
  if (mentions(detail, {"hostname", "CERT_E_CN_NO_MATCH", "SEC_E_WRONG_PRINCIPAL"}))
    return "NotValidForName";
  return "Other";
}

// libcurl's Schannel code says the same for an end of stream and a failed read during the
// handshake; only the end leaves no system error.
bool handshake_cut_short(std::string_view detail, long os_error) {
  return detail.find("failed to receive handshake") != std::string_view::npos && os_error == 0;
}

// libcurl's Schannel code fails a read that meets the end of the stream before TLS's closing
// message, saying so in its verbose log only; a failed read of the socket leaves libcurl's message
// and the system's error code.
bool body_cut_short(bool curl_message, long os_error) {
  return !curl_message && os_error == 0;
}

}  // namespace support::http::detail
