// Semantic Versioning 2.0.0 parsing, printing and ordering.
#include "support/semver.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>

namespace support {
namespace {

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) noexcept {
  return std::ranges::all_of(text, is_digit);
}

// <numeric identifier> for a core number: "0" or a digit run without a leading zero.
std::expected<std::uint64_t, SemverError> parse_number(std::string_view text) {
  if (text.empty() || !all_digits(text)) return std::unexpected(SemverError::bad_core);
  if (text.size() > 1 && text.front() == '0') return std::unexpected(SemverError::leading_zero);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(SemverError::number_too_large);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(SemverError::bad_core);
  }
  return value;
}

// Dot-separated identifiers after "-" (pre-release) or "+" (build). Numeric pre-release
// identifiers may not have leading zeros; build identifiers may.
std::expected<std::vector<Identifier>, SemverError> parse_identifiers(std::string_view text,
                                                                      bool is_pre_release) {
  std::vector<Identifier> out;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::unexpected(SemverError::empty_identifier);
    if (!std::ranges::all_of(part, is_identifier_char)) {
      return std::unexpected(SemverError::bad_identifier_char);
    }
    if (is_pre_release && part.size() > 1 && part.front() == '0' && all_digits(part)) {
      return std::unexpected(SemverError::leading_zero);
    }
    out.push_back(Identifier{std::string(part)});
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// Numeric identifiers compare by value. Comparing digit strings (leading zeros dropped) by length
// and then bytes does that for any length, so huge pre-release numbers need no overflow rule.
// Equal values written differently ("01" in build metadata) fall back to the text so that the
// order stays consistent with ==.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) noexcept {
  auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const std::string_view va = strip(a);
  const std::string_view vb = strip(b);
  if (const auto c = va.size() <=> vb.size(); c != 0) return c;
  if (const auto c = va <=> vb; c != 0) return c;
  return a <=> b;
}

// Numeric identifiers rank below alphanumeric ones; alphanumeric ones compare by ASCII bytes.
std::strong_ordering compare_identifier(const Identifier& a, const Identifier& b) noexcept {
  const bool a_numeric = a.is_numeric();
  const bool b_numeric = b.is_numeric();
  if (a_numeric && b_numeric) return compare_numeric(a.text, b.text);
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return std::string_view(a.text) <=> std::string_view(b.text);
}

// Identifier by identifier; when one list is a prefix of the other, the shorter ranks lower.
std::strong_ordering compare_identifiers(const std::vector<Identifier>& a,
                                         const std::vector<Identifier>& b) noexcept {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

void append_identifiers(std::string& out, char lead, const std::vector<Identifier>& ids) {
  if (ids.empty()) return;
  out += lead;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += '.';
    out += ids[i].text;
  }
}

}  // namespace

std::string_view to_string(SemverError error) noexcept {
  switch (error) {
    case SemverError::bad_core:
      return "version core is not three dot-separated numbers";
    case SemverError::leading_zero:
      return "numeric part has a leading zero";
    case SemverError::number_too_large:
      return "version number does not fit in 64 bits";
    case SemverError::empty_identifier:
      return "empty pre-release or build identifier";
    case SemverError::bad_identifier_char:
      return "identifier has a character outside [0-9A-Za-z-]";
  }
  return "unknown version error";
}

bool Identifier::is_numeric() const noexcept {
  return !text.empty() && all_digits(text);
}

std::expected<Version, SemverError> parse_version(std::string_view text) {
  Version version;

  // <valid semver> ::= <version core> ["-" <pre-release>] ["+" <build>]; "-" may appear inside
  // pre-release and build identifiers, "+" nowhere else, so split at the first "+" then "-".
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::unexpected(pre.error());
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }

  std::array<std::uint64_t*, 3> fields{&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == fields.size();
    if (last != (dot == std::string_view::npos)) return std::unexpected(SemverError::bad_core);
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return version;
}

std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major);
  out += '.';
  out += std::to_string(version.minor);
  out += '.';
  out += std::to_string(version.patch);
  append_identifiers(out, '-', version.pre);
  append_identifiers(out, '+', version.build);
  return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) noexcept {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) noexcept {
  if (const auto c = compare_precedence(a, b); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace support
