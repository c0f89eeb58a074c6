// Tests of strict, canonical Base64.
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace support {
namespace {

// Checks that encoder and decoder agree on a single spelling for a given run of bytes. Known
// vectors and seeded random data go through both directions, and a table of malformed texts pins
// down which error each one gets. An exhaustive walk over the padded endings then covers what a
// table can only sample, by encoding each accepted text again and counting how many were accepted.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string_view plain;
    std::string_view encoded;
  };
  // The bytes FB FF split into the values 62, 63 and 60, which brings in both + and /. The zero
  // bytes need an explicit length, as a plain literal would end at the first of them.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
      {std::string_view("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoded));
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.encoded);
    const auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << to_text(decoded.error());
    EXPECT_EQ(*decoded, bytes_of(c.plain));
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    std::string_view text;
    Base64Error error;
  };
  // Length is judged before characters: QQ== with a newline has five characters and is a bad
  // length, while QQ, newline, = has four and fails on the newline. Spare bits are those the last
  // character carries beyond the final byte: 9 stands for 61, binary 111101, so Zm9= leaves 01
  // where 00 is required.
  const Case cases[] = {
      {"Q", Base64Error::bad_length},
      {"QQ=", Base64Error::bad_length},
      {"Zm9vY", Base64Error::bad_length},
      {"QQ==\n", Base64Error::bad_length},
      {"Zm9v Zm8=", Base64Error::bad_length},
      {"Zm 9", Base64Error::invalid_character},
      {"QQ\n=", Base64Error::invalid_character},
      {"Zm9\t", Base64Error::invalid_character},
      {"Zm9-", Base64Error::invalid_character},  // URL-safe alphabet is not this one
      {"Zm9_", Base64Error::invalid_character},
      {std::string_view("Zm\0v", 4), Base64Error::invalid_character},
      {"Zm\xC3\xA9", Base64Error::invalid_character},
      {"====", Base64Error::bad_padding},
      {"Q===", Base64Error::bad_padding},
      {"=QQQ", Base64Error::bad_padding},
      {"Q=Q=", Base64Error::bad_padding},
      {"QQ=A", Base64Error::bad_padding},
      {"QQ==QQ==", Base64Error::bad_padding},
      {"QQ==AAAA", Base64Error::bad_padding},
      {"AAAAQ===", Base64Error::bad_padding},
      {"QR==", Base64Error::nonzero_spare_bits},
      {"QQ/=", Base64Error::nonzero_spare_bits},
      {"Zm9=", Base64Error::nonzero_spare_bits},
      {"AAAAAB==", Base64Error::nonzero_spare_bits},
  };
  for (const auto& c : cases) {
    // Prints control characters and the zero byte in escaped form, so the trace shows which row
    // failed.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error) << to_text(decoded.error());
  }
}

// Every padded final quantum is accepted exactly when it is what the encoder would write.
TEST(Base64, PaddedQuantaAreCanonicalExactly) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int one_byte = 0;
  int two_bytes = 0;
  for (const char a : alphabet) {
    for (const char b : alphabet) {
      const std::string two_padded{a, b, '=', '='};
      if (const auto decoded = base64_decode(two_padded)) {
        ++one_byte;
        ASSERT_EQ(decoded->size(), 1u);
        EXPECT_EQ(base64_encode(*decoded), two_padded);
      }
      for (const char c : alphabet) {
        const std::string one_padded{a, b, c, '='};
        if (const auto decoded = base64_decode(one_padded)) {
          ++two_bytes;
          ASSERT_EQ(decoded->size(), 2u);
          ASSERT_EQ(base64_encode(*decoded), one_padded);
        }
      }
    }
  }
  // One byte fills 8 of the 12 bits in two characters, so the second may take only 4 of its 64
  // values: 64 * 4 = 256.
  EXPECT_EQ(one_byte, 256);
  // Two bytes fill 16 of 18 bits, which leaves the third character 16 values: 64 * 64 * 16 =
  // 65536.
  EXPECT_EQ(two_bytes, 65536);
}

TEST(Base64, RoundTripsEveryLengthUpTo64) {
  std::mt19937 generator(20240613);  // fixed, so a failure can be replayed
  // Draws int because the standard distribution does not support 8-bit types; the range makes the
  // later cast lossless.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 8; ++round) {
    for (std::size_t length = 0; length <= 64; ++length) {
      SCOPED_TRACE(length);
      std::vector<std::uint8_t> data(length);
      for (auto& b : data) b = static_cast<std::uint8_t>(byte(generator));
      const std::string encoded = base64_encode(data);
      // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters, and 0 bytes
      // give none.
      EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
      const auto decoded = base64_decode(encoded);
      ASSERT_TRUE(decoded.has_value()) << to_text(decoded.error());
      EXPECT_EQ(*decoded, data);
    }
  }
}

TEST(Base64, ErrorTextsAreDistinct) {
  const Base64Error all[] = {Base64Error::bad_length, Base64Error::invalid_character,
                             Base64Error::bad_padding, Base64Error::nonzero_spare_bits};
  for (const auto a : all) {
    EXPECT_FALSE(to_text(a).empty());
    for (const auto b : all) {
      if (a != b) {
        EXPECT_NE(to_text(a), to_text(b));
      }
    }
  }
}

}  // namespace
}  // namespace support
