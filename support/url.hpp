// URLs as the WHATWG URL Standard parses and serialises them: parsing against an optional base,
// the components, the origin, and the application/x-www-form-urlencoded serialiser.
//
//   auto url = support::Url::parse("https://example.com/a?b#c");
//   if (!url) log(support::message(url.error()));
//   auto next = url->join("/dashboard/chat");   // parse "/dashboard/chat" against *url
//
// A parsed Url is immutable and holds its serialisation (href); every component is a view into
// it. Component getters come in two shapes: plain ones (scheme() without ":", query() without
// "?", absent parts as std::nullopt) and the URL API's string forms (protocol() == "https:",
// search() == "" or "?x", hash() == "" or "#x", host_with_port(), port_string() == "" when absent).
// Hosts go through UTS #46 (IDNA) as the standard asks; the few inputs where the IDNA library
// in use disagrees with the standard are listed in tests/support/data/url-known-differences.txt.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace support {

// Why an input is not a URL. Validation errors that the standard does not treat as failures
// are not reported.
enum class UrlError : std::uint8_t {
  relative_without_base,         // "relative URL without a base"
  relative_with_opaque_base,     // "relative URL with a cannot-be-a-base base"
  empty_host,                    // "empty host"
  invalid_port,                  // "invalid port number"
  invalid_ipv4,                  // "invalid IPv4 address"
  invalid_ipv6,                  // "invalid IPv6 address"
  invalid_international_domain,  // "invalid international domain name"
  invalid_domain_character,      // "invalid domain character"
  too_long,                      // "URLs more than 4 GB are not supported"
};

// The fixed English text for an error.
std::string_view message(UrlError error) noexcept;

// A URL's origin: a (scheme, host, port) tuple, or opaque. An opaque origin is equal to no
// origin, itself included, so two computations of an opaque origin never compare equal.
class Origin {
 public:
  Origin() = default;  // opaque
  Origin(std::string scheme, std::string host, std::optional<std::uint16_t> port);

  bool is_opaque() const noexcept { return opaque_; }
  std::string_view scheme() const noexcept { return scheme_; }  // "" when opaque
  std::string_view host() const noexcept { return host_; }      // serialised host
  std::optional<std::uint16_t> port() const noexcept { return port_; }

  // "scheme://host[:port]", or "null" when opaque.
  std::string serialize() const;

  friend bool operator==(const Origin& a, const Origin& b) noexcept;

 private:
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool opaque_ = true;
};

class Url {
 public:
  // Parses `input` on its own, or against `base` for relative references.
  static std::expected<Url, UrlError> parse(std::string_view input);
  static std::expected<Url, UrlError> parse(std::string_view input, const Url& base);

  // Resolves `input` against this URL (parse(input, *this)).
  std::expected<Url, UrlError> join(std::string_view input) const { return parse(input, *this); }

  // The serialisation, e.g. "https://user@example.com:8080/a/b?q#f".
  const std::string& href() const noexcept { return href_; }

  // Plain components.
  std::string_view scheme() const noexcept;                   // "https"
  std::string_view username() const noexcept;                 // percent-encoded
  std::string_view password() const noexcept;                 // percent-encoded
  std::optional<std::string_view> host() const noexcept;      // serialised; IPv6 in brackets
  std::optional<std::uint16_t> port() const noexcept;         // nullopt when absent or default
  std::string_view path() const noexcept;                     // serialised path
  std::optional<std::string_view> query() const noexcept;     // without "?"
  std::optional<std::string_view> fragment() const noexcept;  // without "#"
  bool has_opaque_path() const noexcept { return opaque_path_; }
  bool is_special() const noexcept;  // http, https, ws, wss, ftp or file

  Origin origin() const;

  // The URL API's getter forms.
  std::string_view protocol() const noexcept;        // "https:"
  std::string_view host_with_port() const noexcept;  // "example.com:8080", "" without a host
  std::string_view hostname() const noexcept;        // "example.com", "" without a host
  std::string_view port_string() const noexcept;     // "8080" or ""
  std::string_view pathname() const noexcept { return path(); }
  std::string_view search() const noexcept;  // "?q", or "" when absent or empty
  std::string_view hash() const noexcept;    // "#f", or "" when absent or empty

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class UrlBuilder;
  Url() = default;

  // Offsets into href_; see UrlBuilder in url.cpp for the layout.
  std::string href_;
  std::uint32_t scheme_end_ = 0;    // the ":" after the scheme
  std::uint32_t username_end_ = 0;  // username is [scheme_end_ + 3, username_end_)
  std::uint32_t host_start_ = 0;    // password, if any, ends at host_start_ - 1 (the "@")
  std::uint32_t host_end_ = 0;      // a port follows at host_end_ + 1
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = 0;     // the "?", or the end of the path
  std::uint32_t fragment_start_ = 0;  // the "#", or href_.size()
  std::uint16_t port_ = 0;
  std::uint8_t scheme_kind_ = 0;
  bool has_host_ = false;
  bool has_port_ = false;
  bool opaque_path_ = false;
};

// The application/x-www-form-urlencoded serialiser: ASCII alphanumerics and "*-._" are kept,
// space becomes "+", every other byte of the UTF-8 input becomes "%XX" (upper-case hex).
std::string form_urlencode(std::string_view value);
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace support
