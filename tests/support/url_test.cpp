// Unit tests of support::Url beyond the web-platform-tests table: the error texts, components,
// hosts, origins, joining, the form-urlencoded serialiser, and hostile inputs.
#include "support/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using support::Url;
using support::UrlError;

std::string describe(const std::expected<Url, UrlError>& url) {
  return url ? "URL " + url->href()
             : "error \"" + std::string(support::message(url.error())) + "\"";
}

TEST(Url, ErrorMessagesAreTheFixedTexts) {
  const std::pair<UrlError, std::string_view> cases[] = {
      {UrlError::relative_without_base, "relative URL without a base"},
      {UrlError::relative_with_opaque_base, "relative URL with a cannot-be-a-base base"},
      {UrlError::empty_host, "empty host"},
      {UrlError::invalid_port, "invalid port number"},
      {UrlError::invalid_ipv4, "invalid IPv4 address"},
      {UrlError::invalid_ipv6, "invalid IPv6 address"},
      {UrlError::invalid_international_domain, "invalid international domain name"},
      {UrlError::invalid_domain_character, "invalid domain character"},
      {UrlError::too_long, "URLs more than 4 GB are not supported"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(support::message(error), text);
}

TEST(Url, FailuresReportTheirReason) {
  struct Case {
    std::string_view input;
    UrlError error;
  };
  const Case cases[] = {
      {"", UrlError::relative_without_base},
      {"   ", UrlError::relative_without_base},
      {"/just/a/path", UrlError::relative_without_base},
      {"https://", UrlError::empty_host},
      {"https://user@/path", UrlError::empty_host},
      {"https://:443", UrlError::empty_host},
      {"https://h:99999", UrlError::invalid_port},
      {"https://h:65536", UrlError::invalid_port},
      {"https://h:8o", UrlError::invalid_port},
      {"https://1.2.3.4.5", UrlError::invalid_ipv4},
      {"https://1.2.3.256", UrlError::invalid_ipv4},
      {"https://4294967296", UrlError::invalid_ipv4},
      {"https://1.2.3.09", UrlError::invalid_ipv4},
      {"https://192.168.0.257.", UrlError::invalid_ipv4},
      {"https://example.0x", UrlError::invalid_ipv4},
      {"https://[::1", UrlError::invalid_ipv6},
      {"https://[::1::2]", UrlError::invalid_ipv6},
      {"https://[1:2:3:4:5:6:7:8:9]", UrlError::invalid_ipv6},
      {"https://[1.2.3.4]", UrlError::invalid_ipv6},
      {"https://[::1.2.3.256]", UrlError::invalid_ipv6},
      {"https://a b", UrlError::invalid_domain_character},
      {"https://a<b", UrlError::invalid_domain_character},
      {"https://a%25b", UrlError::invalid_domain_character},
      {"https://a%00b", UrlError::invalid_domain_character},
      {"https://\xc3\xa9%00b", UrlError::invalid_domain_character},
      {"foo://a<b", UrlError::invalid_domain_character},
      {"https://xn--a.com", UrlError::invalid_international_domain},
      {"https://a\u200Cb.com", UrlError::invalid_international_domain},  // ZWNJ out of context
      {"https://%C2%AD/", UrlError::invalid_international_domain},       // maps to nothing
      {"https://\xef\xbf\xbd.com", UrlError::invalid_international_domain},
      {"https://\xff.com", UrlError::invalid_international_domain},  // ill-formed UTF-8
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_FALSE(url) << "input \"" << c.input << "\" gave " << describe(url);
    EXPECT_EQ(support::message(url.error()), support::message(c.error))
        << "input \"" << c.input << "\"";
  }
}

TEST(Url, RelativeReferenceAgainstOpaquePathFails) {
  const auto base = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(base);
  const auto url = base->join("other");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), UrlError::relative_with_opaque_base);
  // A fragment alone is still fine against an opaque path.
  const auto with_fragment = base->join("#top");
  ASSERT_TRUE(with_fragment) << describe(with_fragment);
  EXPECT_EQ(with_fragment->href(), "mailto:someone@example.com#top");
}

TEST(Url, ComponentsOfParsedUrls) {
  struct Case {
    std::string_view input;
    std::string_view href;
    std::string_view scheme;
    std::string_view username;
    std::string_view password;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    bool opaque_path;
    bool special;
  };
  const Case cases[] = {
      {"HTTPS://us er:pa:ss@EXAMPLE.com:8080/a/./b/../c?x=1 2#frag ment",
       "https://us%20er:pa%3Ass@example.com:8080/a/c?x=1%202#frag%20ment", "https", "us%20er",
       "pa%3Ass", "example.com", 8080, "/a/c", "x=1%202", "frag%20ment", false, true},
      {"https://user@example.com", "https://user@example.com/", "https", "user", "", "example.com",
       std::nullopt, "/", std::nullopt, std::nullopt, false, true},
      {"https://:secret@example.com", "https://:secret@example.com/", "https", "", "secret",
       "example.com", std::nullopt, "/", std::nullopt, std::nullopt, false, true},
      {"http://example.com:80/", "http://example.com/", "http", "", "", "example.com", std::nullopt,
       "/", std::nullopt, std::nullopt, false, true},
      {"https://example.com?#", "https://example.com/?#", "https", "", "", "example.com",
       std::nullopt, "/", "", "", false, true},
      {"mailto:Someone@Example.com?subject=hi", "mailto:Someone@Example.com?subject=hi", "mailto",
       "", "", std::nullopt, std::nullopt, "Someone@Example.com", "subject=hi", std::nullopt, true,
       false},
      {"file:///C|/dir/../file.txt", "file:///C:/file.txt", "file", "", "", "", std::nullopt,
       "/C:/file.txt", std::nullopt, std::nullopt, false, true},
      {"file://localhost/etc", "file:///etc", "file", "", "", "", std::nullopt, "/etc",
       std::nullopt, std::nullopt, false, true},
      {"foo://Host:1/p", "foo://Host:1/p", "foo", "", "", "Host", 1, "/p", std::nullopt,
       std::nullopt, false, false},
      {"foo:/.//p", "foo:/.//p", "foo", "", "", std::nullopt, std::nullopt, "//p", std::nullopt,
       std::nullopt, false, false},
      {"wss://[0:0:0:0:0:0:0:1]:443/", "wss://[::1]/", "wss", "", "", "[::1]", std::nullopt, "/",
       std::nullopt, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << describe(url);
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->scheme(), c.scheme) << c.input;
    EXPECT_EQ(url->username(), c.username) << c.input;
    EXPECT_EQ(url->password(), c.password) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
    EXPECT_EQ(url->query(), c.query) << c.input;
    EXPECT_EQ(url->fragment(), c.fragment) << c.input;
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path) << c.input;
    EXPECT_EQ(url->is_special(), c.special) << c.input;
  }
}

TEST(Url, ApiGetterForms) {
  const auto url = Url::parse("https://u:p@example.com:8443/x?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->host_with_port(), "example.com:8443");
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_EQ(url->port_string(), "8443");
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->search(), "?q");
  EXPECT_EQ(url->hash(), "#f");

  const auto bare = Url::parse("https://example.com?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host_with_port(), "example.com");
  EXPECT_EQ(bare->port_string(), "");
  EXPECT_EQ(bare->search(), "");
  EXPECT_EQ(bare->hash(), "");

  const auto no_host = Url::parse("data:text/plain,hi");
  ASSERT_TRUE(no_host);
  EXPECT_EQ(no_host->host_with_port(), "");
  EXPECT_EQ(no_host->hostname(), "");
  EXPECT_EQ(no_host->host(), std::nullopt);
}

TEST(Url, Ipv4ShorthandForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1", "127.0.0.1"},  {"http://0x7f.0.0.1", "127.0.0.1"},
      {"http://0X7F.1", "127.0.0.1"},     {"http://0177.0.0.1", "127.0.0.1"},
      {"http://127.1", "127.0.0.1"},      {"http://127.0.1", "127.0.0.1"},
      {"http://2130706433", "127.0.0.1"}, {"http://4294967295", "255.255.255.255"},
      {"http://0x", "0.0.0.0"},           {"http://1.2.3.4.", "1.2.3.4"},
  };
  for (const auto& [input, host] : cases) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << input << ": " << describe(url);
    EXPECT_EQ(url->host(), host) << input;
  }
  // Long runs of zeros must neither overflow nor be refused.
  const auto zeros = Url::parse("http://0x" + std::string(200, '0') + "1." + std::string(100, '0'));
  ASSERT_TRUE(zeros) << describe(zeros);
  EXPECT_EQ(zeros->host(), "1.0.0.0");
  // Only a last part that is a number makes an IPv4 address.
  const auto domain = Url::parse("http://1.2.3.09.example");
  ASSERT_TRUE(domain) << describe(domain);
  EXPECT_EQ(domain->host(), "1.2.3.09.example");
  // Non-special schemes keep the host opaque.
  const auto opaque = Url::parse("foo://0x7f.1");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host(), "0x7f.1");
}

TEST(Url, Ipv6CompressedSerialisation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://[0:0:0:0:0:0:0:1]", "[::1]"},
      {"http://[0:0:0:0:0:0:0:0]", "[::]"},
      {"http://[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"http://[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},     // the first of equal runs
      {"http://[0:1:0:1:0:1:0:1]", "[0:1:0:1:0:1:0:1]"},  // single zeros stay
      {"http://[1::]", "[1::]"},
      {"http://[ABCD::0012:0]", "[abcd::12:0]"},
      {"http://[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"http://[::1.2.3.4]", "[::102:304]"},
  };
  for (const auto& [input, host] : cases) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << input << ": " << describe(url);
    EXPECT_EQ(url->host(), host) << input;
  }
}

TEST(Url, InternationalAndUnusualDomains) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://B\u00FCcher.DE/", "xn--bcher-kva.de"},
      {"https://fa\u00DF.de/", "xn--fa-hia.de"},  // non-transitional: ß is kept
      {"https://\u2603.net/", "xn--n3h.net"},     // a symbol UTS #46 allows
      {"https://XN--N3H.net/", "xn--n3h.net"},
      {"https://%E2%98%83.net/", "xn--n3h.net"},
      {"https://\uFF45xample\u3002com/", "example.com"},  // full-width letter, ideographic stop
      {"https://a..b/", "a..b"},
      {"https://ab--cd.com/", "ab--cd.com"},  // CheckHyphens is off
      {"https://-x-.com/", "-x-.com"},
      {"https://under_score.com/", "under_score.com"},
  };
  for (const auto& [input, host] : cases) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << input << ": " << describe(url);
    EXPECT_EQ(url->host(), host) << input;
  }
  // No length limit on labels or names (VerifyDnsLength is off).
  const std::string long_label(100, 'a');
  const auto url = Url::parse("https://" + long_label + ".com/");
  ASSERT_TRUE(url) << describe(url);
  EXPECT_EQ(url->host(), long_label + ".com");
}

TEST(Url, OriginsCompareAsTheStandardSays) {
  const auto origin = [](std::string_view input) {
    const auto url = Url::parse(input);
    EXPECT_TRUE(url) << input;
    return url ? url->origin() : support::Origin();
  };
  EXPECT_EQ(origin("https://example.com:443/a"), origin("https://example.com/b?c"));
  EXPECT_EQ(origin("https://user:pw@EXAMPLE.com"), origin("https://example.com"));
  EXPECT_EQ(origin("blob:https://example.com/uuid"), origin("https://example.com/"));
  EXPECT_NE(origin("http://example.com"), origin("https://example.com"));
  EXPECT_NE(origin("https://example.com:8443"), origin("https://example.com"));
  EXPECT_NE(origin("https://a.example.com"), origin("https://example.com"));

  const auto data = Url::parse("data:text/plain,x");
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->origin().is_opaque());
  EXPECT_NE(data->origin(), data->origin());  // not even itself, computed twice
  const auto opaque = data->origin();
  EXPECT_FALSE(opaque == opaque);
  EXPECT_NE(origin("file:///etc/hosts"), origin("file:///etc/hosts"));
  EXPECT_NE(origin("blob:ftp://example.com/x"), origin("blob:ftp://example.com/x"));

  const auto tuple = origin("https://example.com:8443/x");
  EXPECT_FALSE(tuple.is_opaque());
  EXPECT_EQ(tuple.scheme(), "https");
  EXPECT_EQ(tuple.host(), "example.com");
  EXPECT_EQ(tuple.port(), 8443);
  EXPECT_EQ(tuple.serialize(), "https://example.com:8443");
  EXPECT_EQ(origin("http://[::1]:80/").serialize(), "http://[::1]");
  EXPECT_EQ(data->origin().serialize(), "null");
}

TEST(Url, JoinResolvesAgainstTheUrl) {
  const auto base = Url::parse("https://user@example.com:8443/app/page?tab=1#section");
  ASSERT_TRUE(base);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/dashboard/chat", "https://user@example.com:8443/dashboard/chat"},
      {"chat", "https://user@example.com:8443/app/chat"},
      {"../chat", "https://user@example.com:8443/chat"},
      {"../../../chat", "https://user@example.com:8443/chat"},
      {"?tab=2", "https://user@example.com:8443/app/page?tab=2"},
      {"#other", "https://user@example.com:8443/app/page?tab=1#other"},
      {"", "https://user@example.com:8443/app/page?tab=1"},
      {"//cdn.example.net/x", "https://cdn.example.net/x"},
      {"\\\\cdn.example.net\\x", "https://cdn.example.net/x"},
      {"http://other.example/", "http://other.example/"},
      {"https:rel", "https://user@example.com:8443/app/rel"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = base->join(input);
    ASSERT_TRUE(url) << input << ": " << describe(url);
    EXPECT_EQ(url->href(), href) << input;
    EXPECT_EQ(Url::parse(input, *base)->href(), href) << input;
  }
}

TEST(Url, FormUrlencodedSerialiser) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"azAZ09*-._", "azAZ09*-._"},
      {"~", "%7E"},
      {"a b", "a+b"},
      {"+", "%2B"},
      {"a&b=c", "a%26b%3Dc"},
      {"!'()", "%21%27%28%29"},
      {"/?#%", "%2F%3F%23%25"},
      {"\u00E9", "%C3%A9"},
      {"\u2603", "%E2%98%83"},
      {"\xff", "%EF%BF%BD"},  // ill-formed UTF-8 becomes U+FFFD
      {std::string_view("\0\n", 2), "%00%0A"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(support::form_urlencode(input), output);

  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"q", "caf\u00E9 au lait"}, {"n", "1+1"}, {"", ""}, {"x~", "*"}};
  EXPECT_EQ(support::form_urlencode(pairs), "q=caf%C3%A9+au+lait&n=1%2B1&=&x%7E=*");
  EXPECT_EQ(support::form_urlencode(std::span<const std::pair<std::string, std::string>>()), "");
}

TEST(Url, HostileInputsParseOrFailCleanly) {
  std::vector<std::string> inputs = {
      "https://example.com/" + std::string(1 << 20, 'a'),
      "https://example.com/" + std::string(1 << 16, '/'),
      "https://example.com/" +
          [] {
            std::string s;
            for (int i = 0; i < 20000; ++i) s += "../a/";
            return s;
          }(),
      "https://" + std::string(1 << 16, '@') + "example.com",
      "https://" + std::string(1 << 16, 'a') + ".com",
      "https://" + std::string(10000, '.'),
      "https://[" + std::string(10000, ':') + "]",
      "https://" + std::string(1 << 16, '9'),
      "http://h:" + std::string(1 << 16, '0') + "80/",
      std::string(1 << 16, 'a'),
      "a:" + std::string(1 << 16, ' ') + "#",
      std::string("https://ex\0ample.com/\0", 23),
      "https://example.com/\xff\xfe?\xc3#\xed\xa0\x80",
      "https://\xe2\x98.com",
      "https://" + std::string(1000, '\xd7') + ".com",
  };
  for (const auto& input : inputs) {
    const auto url = Url::parse(input);
    if (!url) continue;
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << "href of " << input.substr(0, 60) << " does not parse again";
    EXPECT_EQ(again->href(), url->href());
  }
  const auto port = Url::parse("http://h:" + std::string(1 << 16, '0') + "80/");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->port(), std::nullopt);  // 80 after the zeros is the default port
  const auto bytes = Url::parse("https://example.com/\xff\xfe?\xc3#\xed\xa0\x80");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->href(),
            "https://example.com/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

}  // namespace
