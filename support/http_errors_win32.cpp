// The HTTP client's reading of Schannel's and Winsock's words, on Windows: the same levels and
// kinds as OpenSSL's and errno's give on POSIX systems.

// Windows headers need windows.h (winsock2.h before it) first.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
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

// The security statuses with which Schannel refuses the peer's certificate, and the reason each
// gives. Windows reports a certificate outside its validity period one way, before or after it:
// the time check names no side.
struct CertificateStatus {
  HRESULT status;
  std::string_view reason;
};
constexpr std::array kCertificateStatuses{
    CertificateStatus{SEC_E_UNTRUSTED_ROOT, "UnknownIssuer"},
    CertificateStatus{SEC_E_ISSUING_CA_UNTRUSTED, "UnknownIssuer"},
    CertificateStatus{CERT_E_UNTRUSTEDROOT, "UnknownIssuer"},
    CertificateStatus{CERT_E_UNTRUSTEDCA, "UnknownIssuer"},
    CertificateStatus{CERT_E_UNTRUSTEDTESTROOT, "UnknownIssuer"},
    CertificateStatus{CERT_E_CHAINING, "UnknownIssuer"},
    CertificateStatus{SEC_E_CERT_EXPIRED, "Expired"},
    CertificateStatus{CERT_E_EXPIRED, "Expired"},
    CertificateStatus{CRYPT_E_REVOKED, "Revoked"},
    CertificateStatus{CERT_E_REVOKED, "Revoked"},
    CertificateStatus{SEC_E_WRONG_PRINCIPAL, "NotValidForName"},
    CertificateStatus{CERT_E_CN_NO_MATCH, "NotValidForName"},
    CertificateStatus{SEC_E_CERT_UNKNOWN, "Other"},
    CertificateStatus{SEC_E_CERT_WRONG_USAGE, "Other"},
    CertificateStatus{CERT_E_WRONG_USAGE, "Other"},
    CertificateStatus{CERT_E_PURPOSE, "Other"},
    CertificateStatus{CERT_E_VALIDITYPERIODNESTING, "Other"},
    CertificateStatus{CERT_E_ROLE, "Other"},
    CertificateStatus{CERT_E_PATHLENCONST, "Other"},
    CertificateStatus{CERT_E_CRITICAL, "Other"},
    CertificateStatus{CERT_E_ISSUERCHAINING, "Other"},
    CertificateStatus{CERT_E_MALFORMED, "Other"},
    CertificateStatus{CERT_E_INVALID_POLICY, "Other"},
    CertificateStatus{CERT_E_INVALID_NAME, "Other"},
    CertificateStatus{TRUST_E_CERT_SIGNATURE, "Other"},
    CertificateStatus{TRUST_E_BASIC_CONSTRAINTS, "Other"},
    CertificateStatus{TRUST_E_FAIL, "Other"},
    // What a revocation check that could not be made answers; with revocation checked best
    // effort, Schannel passes these, and should one come all the same, the certificate stands
    // unproven.
    CertificateStatus{CRYPT_E_NO_REVOCATION_CHECK, "Other"},
    CertificateStatus{CRYPT_E_REVOCATION_OFFLINE, "Other"},
    CertificateStatus{SEC_E_REVOCATION_OFFLINE_C, "Other"},
    CertificateStatus{CERT_E_REVOCATION_FAILURE, "Other"},
};

// The security status in libcurl's message: the first "(0x" with eight hex digits and ")".
std::optional<HRESULT> schannel_status(std::string_view detail) {
  constexpr std::string_view kOpen = "(0x";
  for (std::size_t at = detail.find(kOpen); at != std::string_view::npos;
       at = detail.find(kOpen, at + 1)) {
    const std::string_view digits = detail.substr(at + kOpen.size(), 8);
    if (digits.size() != 8 || detail.substr(at + kOpen.size() + 8, 1) != ")") continue;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + 8, value, 16);
    if (error == std::errc() && end == digits.data() + 8) return static_cast<HRESULT>(value);
  }
  return std::nullopt;
}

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
// chain's trust error (with a CA of the program's own: libcurl checks the chain itself) or carries
// the handshake's security status (with the system's store: Schannel checks it), which libcurl
// writes as a name where it knows one and always as "(0x" and eight hex digits ")".
std::string_view certificate_reason(long, std::string_view detail) {
  if (const auto status = schannel_status(detail)) {
    for (const auto& known : kCertificateStatuses)
      if (known.status == *status) return known.reason;
  }
  if (mentions(detail, {"CERT_TRUST_IS_UNTRUSTED_ROOT", "CERT_TRUST_IS_PARTIAL_CHAIN"}))
    return "UnknownIssuer";
  if (mentions(detail, {"CERT_TRUST_IS_REVOKED"})) return "Revoked";
  if (mentions(detail, {"CERT_TRUST_IS_NOT_TIME_VALID"})) return "Expired";
  if (mentions(detail, {"hostname"})) return "NotValidForName";
  return "Other";
}

bool certificate_refused_in_handshake(std::string_view detail) {
  const auto status = schannel_status(detail);
  return status && std::ranges::find(kCertificateStatuses, *status, &CertificateStatus::status) !=
                       kCertificateStatuses.end();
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
