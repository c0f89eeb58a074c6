// Semantic Versioning 2.0.0: strict parsing, printing and the two orders we need (precedence as
// SemVer defines it, and a total order that also breaks ties on build metadata).
//
//   auto v = support::parse_version("0.3.0-rc.8");       // std::expected<Version, SemverError>
//   support::to_string(*v) == "0.3.0-rc.8"
//   support::compare_precedence(a, b)                    // build metadata ignored
//   a < b, a == b                                        // total order, build metadata breaks ties
//
// Accepted text is exactly the SemVer 2.0.0 grammar: no leading "v", no whitespace, no leading
// zeros in numbers or numeric pre-release identifiers, core numbers must fit in 64 bits.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace support {

enum class SemverError {
  bad_core,            // not three dot-separated numbers ("1.0", "v1.0.0", " 1.0.0", "1.0.0.0")
  leading_zero,        // "01.0.0", "1.0.0-01"
  number_too_large,    // a core number above 2^64 - 1
  empty_identifier,    // "1.0.0-", "1.0.0-a..b", "1.0.0+"
  bad_identifier_char  // an identifier with a character outside [0-9A-Za-z-]
};

std::string_view to_string(SemverError error) noexcept;

// One dot-separated pre-release or build identifier. It is numeric when it is all ASCII digits.
struct Identifier {
  std::string text;

  bool is_numeric() const noexcept;
  friend bool operator==(const Identifier&, const Identifier&) = default;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre;    // pre-release identifiers, empty for a release
  std::vector<Identifier> build;  // build metadata identifiers

  // Total order: precedence first, then build metadata (none ranks lowest, then identifier by
  // identifier like pre-release ones). Agrees with ==, which compares every field.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b) noexcept;
  friend bool operator==(const Version&, const Version&) = default;
};

std::expected<Version, SemverError> parse_version(std::string_view text);

std::string to_string(const Version& version);

// SemVer 2.0.0 precedence; versions differing only in build metadata are equivalent.
std::strong_ordering compare_precedence(const Version& a, const Version& b) noexcept;

inline bool has_pre_release(const Version& version) noexcept {
  return !version.pre.empty();
}

}  // namespace support
