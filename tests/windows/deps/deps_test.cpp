// The Windows builds of the dependencies, each asked what the program asks of it, with the answers
// the Linux build's libraries give.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <idn2.h>
#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Icu, AnswersTheCharacterPropertiesWithoutADataFile) {
  struct Case {
    UChar32 c;
    bool white_space;
    UChar32 lower;
    int8_t type;
    UCharDirection direction;
    bool grapheme_extend;
  };
  const Case cases[] = {
      {U' ', true, U' ', U_SPACE_SEPARATOR, U_WHITE_SPACE_NEUTRAL, false},
      {0x3000, true, 0x3000, U_SPACE_SEPARATOR, U_WHITE_SPACE_NEUTRAL, false},
      {0x85, true, 0x85, U_CONTROL_CHAR, U_BLOCK_SEPARATOR, false},
      {0x200B, false, 0x200B, U_FORMAT_CHAR, U_BOUNDARY_NEUTRAL, false},
      {U'A', false, U'a', U_UPPERCASE_LETTER, U_LEFT_TO_RIGHT, false},
      {0xC4, false, 0xE4, U_UPPERCASE_LETTER, U_LEFT_TO_RIGHT, false},
      {0x1E9E, false, 0xDF, U_UPPERCASE_LETTER, U_LEFT_TO_RIGHT, false},
      {0x627, false, 0x627, U_OTHER_LETTER, U_RIGHT_TO_LEFT_ARABIC, false},
      {0x5D0, false, 0x5D0, U_OTHER_LETTER, U_RIGHT_TO_LEFT, false},
      {0x301, false, 0x301, U_NON_SPACING_MARK, U_DIR_NON_SPACING_MARK, true},
      {0x200C, false, 0x200C, U_FORMAT_CHAR, U_BOUNDARY_NEUTRAL, true},
      {0x200D, false, 0x200D, U_FORMAT_CHAR, U_BOUNDARY_NEUTRAL, false},
      {0x1F600, false, 0x1F600, U_OTHER_SYMBOL, U_OTHER_NEUTRAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.c);
    EXPECT_EQ(u_isUWhiteSpace(c.c) != 0, c.white_space);
    EXPECT_EQ(u_tolower(c.c), c.lower);
    EXPECT_EQ(u_charType(c.c), c.type);
    EXPECT_EQ(u_charDirection(c.c), c.direction);
    EXPECT_EQ(u_hasBinaryProperty(c.c, UCHAR_GRAPHEME_EXTEND) != 0, c.grapheme_extend);
  }
}

TEST(Icu, LowerCasesStringsInTheRootLocale) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee"},
      {"\u0130STANBUL", "i\u0307stanbul"},
      {"\u03a3\u039f\u03a6\u039f\u03a3", "\u03c3\u03bf\u03c6\u03bf\u03c2"},
  };
  for (const auto& [input, expected] : cases) {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string utf16(input.size(), u'\0'), lower(input.size() * 3, u'\0');
    int32_t length = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, input.data(),
                  static_cast<int32_t>(input.size()), &status);
    length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), length,
                          "", &status);
    std::string utf8(lower.size() * 3, '\0');
    int32_t utf8_length = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_length, lower.data(), length,
                &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    utf8.resize(static_cast<std::size_t>(utf8_length));
    EXPECT_EQ(utf8, expected);
  }
}

// The flags are the URL host parser's; the answers are libidn2's on Linux.
TEST(Idn2, MapsDomainsAsOnLinux) {
  constexpr int nontransitional = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;
  constexpr int transitional = IDN2_TRANSITIONAL | IDN2_NFC_INPUT;
  struct Case {
    const char* input;
    int flags;
    int rc;
    const char* ascii;
  };
  const Case cases[] = {
      {"fa\u00df.de", nontransitional, IDN2_OK, "xn--fa-hia.de"},
      {"FA\u00df.de", nontransitional, IDN2_OK, "xn--fa-hia.de"},
      {"fa\u00df.de", transitional, IDN2_OK, "fass.de"},
      {"xn--fa-hia.de", nontransitional, IDN2_OK, "xn--fa-hia.de"},
      {"\u2603.net", nontransitional, IDN2_DISALLOWED, nullptr},
      {"\u2603.net", transitional, IDN2_OK, "xn--n3h.net"},
      {"a\u200db.de", nontransitional, IDN2_CONTEXTJ, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " flags " << c.flags);
    uint8_t* looked_up = nullptr;
    EXPECT_EQ(idn2_lookup_u8(reinterpret_cast<const uint8_t*>(c.input), &looked_up, c.flags), c.rc);
    char* converted = nullptr;
    EXPECT_EQ(idn2_to_ascii_8z(c.input, &converted, c.flags), c.rc);
    if (c.ascii != nullptr) {
      EXPECT_STREQ(reinterpret_cast<const char*>(looked_up), c.ascii);
      EXPECT_STREQ(converted, c.ascii);
    }
    idn2_free(looked_up);
    idn2_free(converted);
  }
}

std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> bytes(hex.size() / 2);
  EXPECT_EQ(
      sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr),
      0);
  return bytes;
}

TEST(Sodium, VerifiesEd25519AndHashesWithBlake2b) {
  ASSERT_GE(sodium_init(), 0);
  // RFC 8032, section 7.1, test 2.
  const auto key = from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const auto signature = from_hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  std::vector<unsigned char> message{0x72};
  EXPECT_EQ(
      crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()), 0);
  message[0] ^= 1;
  EXPECT_NE(
      crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()), 0);

  unsigned char hash[crypto_generichash_BYTES];
  ASSERT_EQ(crypto_generichash(hash, sizeof hash, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(std::vector<unsigned char>(std::begin(hash), std::end(hash)),
            from_hex("0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"));

  unsigned char random[32] = {};
  randombytes_buf(random, sizeof random);
  EXPECT_FALSE(sodium_is_zero(random, sizeof random));
}

TEST(NlohmannJson, KeepsOrderAndUtf8) {
  const auto value = nlohmann::ordered_json::parse(R"({"z":1,"a":"fa\u00df"})");
  EXPECT_EQ(value.dump(), "{\"z\":1,\"a\":\"fa\u00df\"}");
}

// The loopback server that https_server.sh started for this run.
struct LoopbackServer {
  std::string url;
  std::string ca;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<LoopbackServer> loopback_server() {
  const char* dir = std::getenv("BRAMBLETON_TEST_HTTPS_DIR");
  if (dir == nullptr) return std::nullopt;
  std::string port = read_file(std::string(dir) + "/port");
  while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
  return LoopbackServer{"https://localhost:" + port + "/hello.txt",
                        read_file(std::string(dir) + "/ca.pem")};
}

struct Response {
  CURLcode code;
  long status = 0;
  std::string body;
  std::string error;
};

Response get(const std::string& url, const std::string* ca) {
  Response response;
  CURL* curl = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
      });
  if (ca != nullptr) {
    curl_blob blob{const_cast<char*>(ca->data()), ca->size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  response.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.error = error;
  curl_easy_cleanup(curl);
  return response;
}

class Https : public testing::Test {
 protected:
  void SetUp() override {
    server_ = loopback_server();
    if (!server_) GTEST_SKIP() << "BRAMBLETON_TEST_HTTPS_DIR is not set (run through ctest)";
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  }
  void TearDown() override { curl_global_cleanup(); }
  std::optional<LoopbackServer> server_;
};

TEST_F(Https, TrustsTheServerThroughTheGivenCa) {
  EXPECT_NE(std::string(curl_version()).find("Schannel"), std::string::npos) << curl_version();
  const Response response = get(server_->url, &server_->ca);
  ASSERT_EQ(response.code, CURLE_OK) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello from the loopback server\n");
}

TEST_F(Https, RefusesAServerWhoseCaIsInNoStore) {
  const Response response = get(server_->url, nullptr);
  if (response.code == CURLE_OK && under_wine()) {
    GTEST_SKIP() << "Schannel under Wine accepts a server whose CA is in no store; certificate "
                    "failures need real Windows";
  }
  EXPECT_EQ(response.code, CURLE_PEER_FAILED_VERIFICATION) << response.error;
}

// std::stop_callback's destructor waits on a std::binary_semaphore when the callback is running on
// another thread. GCC 12 builds that semaphore on its atomic wait, which can miss a wake-up where
// there is no futex (Windows); the toolchain file's _GLIBCXX_USE_POSIX_SEMAPHORE makes it a POSIX
// semaphore instead.
static_assert(std::is_same_v<std::__semaphore_impl, std::__platform_semaphore>,
              "built without _GLIBCXX_USE_POSIX_SEMAPHORE=1 (cmake/mingw-w64.cmake)");

}  // namespace
