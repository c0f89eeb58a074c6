// What the HTTP client reads from the TLS library's and the system's own words, which differ per
// system: http_errors_posix.cpp (OpenSSL, errno values), http_errors_win32.cpp (Schannel, Winsock
// error codes). Both give the same levels and kinds, so failures read alike on every system.
#pragma once

#include <string_view>

#include "support/http_client.hpp"

namespace support::http::detail {

// The level for the system's error code that libcurl reports (CURLINFO_OS_ERRNO).
ErrorLevel io_level(long os_error);

// The reason a peer certificate was refused: "UnknownIssuer", "NotValidYet", "Expired",
// "Revoked", "NotValidForName" or "Other", from the TLS library's verification result
// (CURLINFO_SSL_VERIFYRESULT) or libcurl's message.
std::string_view certificate_reason(long verify_result, std::string_view detail);

// Whether a failed handshake (CURLE_SSL_CONNECT_ERROR) was the TLS library refusing the peer's
// certificate, given libcurl's message: Schannel refuses an expired, revoked or otherwise invalid
// certificate in the handshake itself, and libcurl reports that as a handshake failure; OpenSSL's
// refusals all arrive as failed verifications (CURLE_PEER_FAILED_VERIFICATION).
bool certificate_refused_in_handshake(std::string_view detail);

// Whether libcurl's message says that the server cut the TLS stream short (in the handshake, or
// the body without TLS's closing message), which it reports in its message text only.
bool handshake_cut_short(std::string_view detail, long os_error);

// Whether a failed read of the body (CURLE_RECV_ERROR) is the server ending the stream before the
// body was complete, without TLS's closing message, given whether libcurl left a message and the
// system's error code. The OpenSSL build reads that end as the end of the stream, and libcurl
// reports the body short of its length (CURLE_PARTIAL_FILE); libcurl's Schannel code fails the read
// instead, with no message and no system error.
bool body_cut_short(bool curl_message, long os_error);

}  // namespace support::http::detail
