// The HTTP client's failures on Windows (Winsock, Schannel) read as they do on POSIX systems
// (errno, OpenSSL): a loopback TCP listener of the test's own plays the server that refuses, cuts
// or resets the TLS handshake, or never answers; Schannel's refusals of a certificate, which Wine
// does not make, from libcurl's messages.

// Windows headers need windows.h (winsock2.h before it) first.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_errors.hpp"

namespace support::http {
namespace {

using namespace std::chrono_literals;

// What the listener does with the one connection it takes.
enum class Serve { cut, reset, hold };

class Listener {
 public:
  explicit Listener(std::optional<Serve> serve) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(socket_, 4) != 0) {
      ADD_FAILURE() << "cannot listen: " << WSAGetLastError();
    }
    port_ = ntohs(address.sin_port);
    // Without a way to serve, the port is closed again: nothing listens there.
    if (!serve) {
      ::closesocket(std::exchange(socket_, INVALID_SOCKET));
      return;
    }
    thread_ = std::thread([this, how = *serve] { run(how); });
  }
  ~Listener() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);  // ends accept()
    if (thread_.joinable()) thread_.join();
    for (const SOCKET held : held_) ::closesocket(held);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void run(Serve how) {
    const SOCKET peer = ::accept(socket_, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    char hello[4096];
    ::recv(peer, hello, sizeof hello, 0);  // the client's first handshake message
    if (how == Serve::reset) {
      const linger abort{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof abort);
    }
    if (how == Serve::hold) {
      held_.push_back(peer);
      return;
    }
    ::closesocket(peer);
  }
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<SOCKET> held_;
};

std::vector<std::string> texts(const Error& error) {
  std::vector<std::string> out;
  for (const auto& level : error.levels) out.push_back(level.text);
  return out;
}

TEST(HttpClientWin32, ConnectAndHandshakeFailuresReadAsOnPosixSystems) {
  struct Case {
    const char* name;
    std::optional<Serve> serve;
    std::vector<std::string> levels;
    std::optional<IoErrorKind> last_kind;
    bool timed_out;
  };
  const Case cases[] = {
      {"a closed port",
       std::nullopt,
       {"error sending request", "client error (connect)", "connection refused"},
       IoErrorKind::connection_refused,
       false},
      {"a TLS handshake cut short",
       Serve::cut,
       {"error sending request", "client error (connect)", "tls handshake eof"},
       IoErrorKind::unexpected_eof,
       false},
      {"a TLS handshake reset",
       Serve::reset,
       {"error sending request", "client error (connect)", "tls handshake failed",
        "connection reset"},
       IoErrorKind::connection_reset,
       false},
      {"a handshake that never ends",
       Serve::hold,
       {"error sending request", "client error (connect)", "operation timed out"},
       IoErrorKind::timed_out,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(c.serve);
    auto client = Client::make(Settings{.timeout = 2000ms});
    ASSERT_TRUE(client) << client.error().describe();
    const auto response = client->send(Request{.url = listener.url()});
    ASSERT_FALSE(response);
    EXPECT_EQ(texts(response.error()), c.levels) << response.error().describe();
    EXPECT_EQ(response.error().levels.back().io_kind, c.last_kind) << response.error().describe();
    EXPECT_EQ(response.error().timed_out, c.timed_out);
  }
}

// Schannel refuses an expired, revoked or otherwise invalid certificate during the handshake, and
// libcurl reports that as a handshake failure whose message carries the security status: those
// statuses are certificate failures, with the reason the status gives. The messages are libcurl's,
// as its Schannel code writes them (a name where it knows one, always the status in hex).
TEST(HttpClientWin32, SchannelsCertificateStatusesAreCertificateFailures) {
  struct Case {
    const char* detail;
    bool refused_in_handshake;
    std::string_view reason;
  };
  const Case cases[] = {
      {"schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328) - The "
       "received certificate has expired.",
       true, "Expired"},
      {"schannel: next InitializeSecurityContext failed: CRYPT_E_REVOKED (0x80092010) - The "
       "certificate is revoked.",
       true, "Revoked"},
      {"schannel: next InitializeSecurityContext failed: SEC_E_CERT_UNKNOWN (0x80090327) - An "
       "unknown error occurred while processing the certificate.",
       true, "Other"},
      {"schannel: next InitializeSecurityContext failed: Unknown error (0x800B0101) - A required "
       "certificate is not within its validity period.",
       true, "Expired"},
      {"schannel: next InitializeSecurityContext failed: Unknown error (0x800b010c) - revoked",
       true, "Revoked"},
      {"schannel: next InitializeSecurityContext failed: Unknown error (0x800B0106) - wrong "
       "purpose",
       true, "Other"},
      {"schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE "
       "(0x80092013) - The revocation function was unable to check revocation because the "
       "revocation server was offline.",
       true, "Other"},
      // What already arrives as a failed verification reads the same way.
      {"schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an "
       "authority that is not trusted.",
       true, "UnknownIssuer"},
      {"schannel: SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322) - The "
       "target principal name is incorrect.",
       true, "NotValidForName"},
      {"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID", false,
       "Expired"},
      {"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_REVOKED", false, "Revoked"},
      {"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN", false,
       "UnknownIssuer"},
      {"schannel: CertGetNameString() failed to match connection hostname (localhost) against "
       "server certificate names",
       false, "NotValidForName"},
      // Handshake failures that are no certificate's.
      {"schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326) - "
       "This error usually occurs when a fatal SSL/TLS alert is received (e.g. handshake failed).",
       false, "Other"},
      {"schannel: next InitializeSecurityContext failed: SEC_E_ALGORITHM_MISMATCH (0x80090331)",
       false, "Other"},
      {"schannel: failed to receive handshake, SSL/TLS connection failed", false, "Other"},
      {"schannel: CertGetCertificateChain error mask: 0x00000010", false, "Other"},
      {"(0x800B010", false, "Other"},
      {"(0x800B0101 ", false, "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(detail::certificate_refused_in_handshake(c.detail), c.refused_in_handshake);
    EXPECT_EQ(detail::certificate_reason(0, c.detail), c.reason);
  }
}

TEST(HttpClientWin32, AnUnreachableRevocationServerFailsNoCheck) {
  GTEST_SKIP() << "Schannel under Wine checks no revocation with the system's store, and with a "
                  "CA of the program's own Wine's chain check records revocation results on the "
                  "chain's elements only, where libcurl does not look: an unknown or unreachable "
                  "revocation status fails nothing under Wine, with or without best effort";
}

TEST(HttpClientWin32, CertificateFailuresNeedRealWindows) {
  GTEST_SKIP() << "Schannel under Wine accepts a server whose CA is in no store, so the "
                  "certificate verdicts (UnknownIssuer, Expired, NotValidForName, ...) can only "
                  "be seen on real Windows";
}

}  // namespace
}  // namespace support::http
