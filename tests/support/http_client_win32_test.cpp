// Schannel's refusals of a certificate, which Wine does not make, read from libcurl's messages as
// the certificate failures they are; what Wine cannot show of revocation is a skip.

#include <gtest/gtest.h>

#include <string_view>

#include "support/http_errors.hpp"

namespace support::http {
namespace {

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

}  // namespace
}  // namespace support::http
