// libFuzzer target for support::Url: parses the input alone, against a fixed base and as a base
// itself, and checks what must hold for every URL: the href parses back to itself, the
// components put together again give the href, and the form-urlencoded output is plain ASCII.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/url.hpp"

namespace {

void require(bool condition, const char* what, std::string_view href) {
  if (condition) return;
  std::fprintf(stderr, "url_fuzz: %s\n  href: %.*s\n", what, static_cast<int>(href.size()),
               href.data());
  std::abort();
}

std::string reassemble(const support::Url& url) {
  std::string out(url.protocol());
  if (url.host()) {
    out += "//";
    out += url.username();
    if (!url.password().empty()) {
      out += ':';
      out += url.password();
    }
    if (!url.username().empty() || !url.password().empty()) out += '@';
    out += url.host_with_port();
  } else if (!url.has_opaque_path() && url.path().starts_with("//")) {
    out += "/.";
  }
  out += url.path();
  if (url.query()) {
    out += '?';
    out += *url.query();
  }
  if (url.fragment()) {
    out += '#';
    out += *url.fragment();
  }
  return out;
}

void check(const support::Url& url) {
  const std::string& href = url.href();
  require(reassemble(url) == href, "components do not give the href back", href);
  const auto again = support::Url::parse(href);
  require(again.has_value(), "href does not parse again", href);
  require(again->href() == href, "href parses again as something else", href);
  require(again->origin().serialize() == url.origin().serialize(), "origin changed", href);
  if (const auto port = url.port()) {
    const std::string_view text = url.port_string();
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    require(ec == std::errc() && end == text.data() + text.size() && value == *port,
            "port text does not match the port", href);
  } else {
    require(url.port_string().empty(), "port text without a port", href);
  }
  if (url.is_special()) require(url.host().has_value(), "special URL without a host", href);
  if (url.has_opaque_path()) require(!url.host().has_value(), "opaque path with a host", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base =
      support::Url::parse("https://user:pass@example.com:8080/dir/sub/file.txt?query#fragment");
  static const auto file_base = support::Url::parse("file:///C:/dir/file");
  static const auto opaque_base = support::Url::parse("mailto:someone@example.com");

  if (const auto url = support::Url::parse(input)) {
    check(*url);
    // As a base for a relative reference.
    if (const auto joined = url->join("../x?y#z")) check(*joined);
  }
  for (const auto* b : {&base, &file_base, &opaque_base}) {
    if (const auto url = (*b)->join(input)) check(*url);
  }

  const std::string encoded = support::form_urlencode(input);
  for (char c : encoded) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte > 0x20 && byte < 0x7f && c != '~' && c != ' ', "form-urlencoded byte", encoded);
  }
  return 0;
}
