// Tests of UTF-8 decoding, validation and replacement, White_Space trimming and root-locale
// lower-casing.
#include "support/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

namespace support {
namespace {

// Encodes any value up to U+10FFFF, surrogates included, so tests can build ill-formed text too.
std::string encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// An independent reading of well-formedness: decode by bit patterns, then reject what is not
// the shortest form, a surrogate or above U+10FFFF.
bool reference_valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if ((lead & 0x80) == 0) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte & 0x3Fu);
    }
    constexpr std::array<char32_t, 5> shortest = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// The number of bytes a lead byte announces by its bit pattern, 0 for a byte that leads nothing.
std::size_t announced_length(unsigned char lead) {
  if ((lead & 0x80) == 0) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Whether `prefix` begins some well-formed sequence: some continuation bytes complete it into one.
// Only the second byte of a sequence has a narrower range than 80..BF, so its range edges are
// enough to try.
bool begins_well_formed_sequence(std::string_view prefix) {
  const std::size_t length = announced_length(static_cast<unsigned char>(prefix[0]));
  if (length < prefix.size()) return false;
  for (const int second : {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF}) {
    std::string completed(prefix);
    while (completed.size() < length) {
      completed.push_back(static_cast<char>(completed.size() == 1 ? second : 0x80));
    }
    if (reference_valid(completed)) return true;
  }
  return false;
}

// An independent reading of the replacement rule: at each position the whole sequence when it is
// well-formed, otherwise one U+FFFD for the longest prefix of a well-formed sequence there (its
// maximal subpart), or for the one byte when there is none.
std::string reference_replaced(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t taken = 1;
    for (std::size_t k = std::min<std::size_t>(4, text.size() - i); k >= 1; --k) {
      if (begins_well_formed_sequence(text.substr(i, k))) {
        taken = k;
        break;
      }
    }
    const std::string_view part = text.substr(i, taken);
    const bool whole =
        taken == announced_length(static_cast<unsigned char>(part[0])) && reference_valid(part);
    out += whole ? std::string(part) : std::string("\uFFFD");
    i += taken;
  }
  return out;
}

// The one replacement rule (the WHATWG decoder's) that the JSON, URL and channel code share: one
// U+FFFD per maximal subpart.
TEST(Utf8, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      // Well-formed text of one to four bytes a character comes through unchanged.
      {"", ""},
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
      // Overlongs: the lead cannot begin one, so every byte is one.
      {"\xc0\x80", "\uFFFD\uFFFD"},
      {"\xc1\xbf", "\uFFFD\uFFFD"},
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x8f\xbf\xbf", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Surrogates D800..DFFF written as three bytes.
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xed\xbf\xbf", "\uFFFD\uFFFD\uFFFD"},
      {"\xed\xa0\xbd\xed\xb8\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Beyond U+10FFFF.
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf7\xbf\xbf\xbf", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Cut short at the end: one for the whole beginning.
      {"\xc3", "\uFFFD"},
      {"\xe2\x82", "\uFFFD"},
      {"\xe0\xa0", "\uFFFD"},
      {"a\xf0\x9f\x98", "a\uFFFD"},
      {"\xf4\x8f\xbf", "\uFFFD"},
      // Cut short in the middle, by ASCII, by a new lead or by a byte outside the second's range.
      {"\xe2\x82"
       "A",
       "\uFFFD"
       "A"},
      {"\xe2\x82\xe2\x82\xac", "\uFFFD\xe2\x82\xac"},
      {"\xf0\x9f\x98\xc3\xa9", "\uFFFD\xc3\xa9"},
      {"\xc3(", "\uFFFD("},
      {"\xf0\x9f\x98\xf0\x9f\x98\x80", "\uFFFD\xf0\x9f\x98\x80"},
      // Lone continuation bytes, one each.
      {"\x80", "\uFFFD"},
      {"\xbf\x80\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xc3\xa9\xa9", "\xc3\xa9\uFFFD"},
      {"\xf0\x9f\x98\x80\x80", "\xf0\x9f\x98\x80\uFFFD"},
      // F5..FF never lead.
      {"\xf5", "\uFFFD"},
      {"\xf8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xfe\xff"
       "a",
       "\uFFFD\uFFFD"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(to_valid_utf8(c.input), c.expected);
    EXPECT_EQ(reference_replaced(c.input), c.expected);  // keeps the reference itself honest
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    // The decoder steps over the same sequences, each ill-formed one reading as U+FFFD.
    std::string stepped;
    for (std::string_view rest = c.input; !rest.empty();) {
      const Utf8Sequence sequence = decode_utf8(rest);
      ASSERT_GE(sequence.length, 1u);
      EXPECT_EQ(sequence.well_formed, sequence.code_point != U'\uFFFD');
      stepped += sequence.well_formed ? std::string(rest.substr(0, sequence.length))
                                      : std::string("\uFFFD");
      rest.remove_prefix(sequence.length);
    }
    EXPECT_EQ(stepped, c.expected);
  }
}

TEST(Utf8, ValidatesStrictly) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {std::string_view("nul\0inside", 10), true},
      {"\xc3\xa9", true},                   // é
      {"\xe2\x82\xac", true},               // €
      {"\xf0\x9d\x84\x9e", true},           // U+1D11E
      {"\xed\x9f\xbf", true},               // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},               // U+E000, just above them
      {"\xef\xbf\xbf", true},               // U+FFFF, a noncharacter but well-formed
      {"\xf4\x8f\xbf\xbf", true},           // U+10FFFF
      {"\xc0\x80", false},                  // overlong NUL
      {"\xc1\xbf", false},                  // overlong
      {"\xe0\x80\x80", false},              // overlong
      {"\xe0\x9f\xbf", false},              // overlong U+07FF
      {"\xf0\x80\x80\x80", false},          // overlong
      {"\xf0\x8f\xbf\xbf", false},          // overlong U+FFFF
      {"\xed\xa0\x80", false},              // U+D800
      {"\xed\xbf\xbf", false},              // U+DFFF
      {"\xed\xa0\xbd\xed\xb8\x80", false},  // a surrogate pair written as two sequences
      {"\xf4\x90\x80\x80", false},          // U+110000
      {"\xf5\x80\x80\x80", false},
      {"\xf8\x88\x80\x80\x80", false},  // old five-byte form
      {"\xfe", false},
      {"\xff", false},
      {"\x80", false},  // lone continuation byte
      {"\xc3", false},  // truncated at the end
      {"\xe2\x82", false},
      {"\xe2\x82"
       "A",
       false},                  // truncated in the middle
      {"\xc3\xa9\xa9", false},  // one continuation byte too many
      {"a\xf0\x9d\x84", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(reference_valid(c.text), c.valid);  // keeps the reference itself honest
  }
}

TEST(Utf8, AgreesWithAReferenceOnEveryShortSequenceOfBoundaryBytes) {
  // Bytes at the edges of every range in the well-formed sequence table.
  constexpr std::array<unsigned char, 24> bytes = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                                   0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::string text;
  std::size_t checked = 0;
  auto walk = [&](auto& self, std::size_t depth) -> void {
    if (is_valid_utf8(text) != reference_valid(text) ||
        to_valid_utf8(text) != reference_replaced(text)) {
      ADD_FAILURE() << testing::PrintToString(text);
      return;
    }
    ++checked;
    if (depth == 4) return;
    for (const unsigned char b : bytes) {
      text.push_back(static_cast<char>(b));
      self(self, depth + 1);
      text.pop_back();
    }
  };
  walk(walk, 0);
  EXPECT_EQ(checked, 1u + 24u + 24u * 24u + 24u * 24u * 24u + 24u * 24u * 24u * 24u);
}

// Unicode's White_Space property (PropList.txt): the whole list.
const std::set<char32_t> white_space = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                        0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                        0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                        0x2029, 0x202F, 0x205F, 0x3000};

TEST(Utf8, EveryScalarValueDecodesToItselfAndOnlyWhiteSpaceTrimsAway) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const std::string text = encode(cp);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const Utf8Sequence decoded = decode_utf8(text);
    const bool decoded_whole =
        decoded.well_formed && decoded.code_point == cp && decoded.length == text.size();
    if (is_valid_utf8(text) == surrogate || decoded_whole == surrogate) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
      continue;
    }
    const bool trimmed_away = trim_white_space(text).empty();
    if (trimmed_away != white_space.contains(cp)) {
      ADD_FAILURE() << "trim of U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
}

// The Windows API's wide strings: every scalar value survives the round trip, and a lone
// surrogate (which Windows allows in names and variables) comes out as ill-formed UTF-8.
TEST(Utf16, EveryScalarValueRoundTripsThroughUtf16) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = encode(cp);
    const auto wide = utf8_to_utf16(text);
    if (!wide || wide->size() != (cp < 0x10000 ? 1u : 2u) || utf16_to_utf8(*wide) != text) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
}

TEST(Utf16, LoneSurrogatesStayIllFormedAndIllFormedUtf8IsRefused) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
    bool valid;
  };
  const Case cases[] = {
      {u"caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c", true},
      {u"\U0001F600", "\xf0\x9f\x98\x80", true},
      {std::u16string{u'a', char16_t{0xD800}}, "a\xed\xa0\x80", false},  // lone high
      {std::u16string{char16_t{0xDC00}, u'b'},
       "\xed\xb0\x80"
       "b",
       false},  // lone low
      {std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xed\xb0\x80\xed\xa0\x80", false},
  };
  for (const auto& c : cases) {
    const std::string utf8 = utf16_to_utf8(c.utf16);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_EQ(is_valid_utf8(utf8), c.valid) << utf8;
  }
  EXPECT_EQ(utf8_to_utf16("a\xed\xa0\x80"), std::unexpected(UnicodeError::invalid_utf8));
  EXPECT_EQ(utf8_to_utf16("\xc0\x80"), std::unexpected(UnicodeError::invalid_utf8));
  EXPECT_EQ(utf8_to_utf16(""), std::u16string());
}

TEST(TrimWhiteSpace, TrimsBothEndsOnly) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"name", "name"},
      {"  two  words \t", "two  words"},
      {"\r\n\tline\r\n", "line"},
      {"\u00a0\u2003\u3000name\u0085\u2028", "name"},
      {"\u3000\u3000", ""},
      {"\u200bname\ufeff", "\u200bname\ufeff"},  // zero-width space and BOM are not White_Space
      {" \u200b ", "\u200b"},
      {"\x1f"
       "a\x1c",
       "\x1f"
       "a\x1c"},  // information separators are not White_Space
      {std::string_view(" \0 ", 3), std::string_view("\0", 1)},
      // Ill-formed bytes count as non-space: trimming stops there and keeps them.
      {"\xff  a  ", "\xff  a"},
      {"  a  \x80", "a  \x80"},
      {" \xc0\xa0 ", "\xc0\xa0"},    // an overlong space is not a space
      {" \xe3\x80", "\xe3\x80"},     // U+3000 cut short
      {"\xe3\x80\x80\x80", "\x80"},  // U+3000 goes, the stray byte after it stays
      {"\x80\x80\x80\x80\x80 ", "\x80\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    const std::string_view trimmed = trim_white_space(c.input);
    EXPECT_EQ(trimmed, c.expected);
    // The answer is a view into the input.
    if (!c.input.empty()) {
      EXPECT_GE(trimmed.data(), c.input.data());
      EXPECT_LE(trimmed.data() + trimmed.size(), c.input.data() + c.input.size());
    }
  }
}

TEST(ToLower, UsesFullRootLocaleMappings) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello, WORLD 123", "hello, world 123"},
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
      {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee"},  // ÀÉÎ
      {"ISTANBUL\u00c9", "istanbul\u00e9"},          // root rules, not Turkish dotless i
      {"\u0130STANBUL", "i\u0307stanbul"},           // İ expands
      {"\u0130\u0130\u0130", "i\u0307i\u0307i\u0307"},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},    // ΟΔΟΣ: final ς
      {"\u039f\u0394\u039f\u03a3.", "\u03bf\u03b4\u03bf\u03c2."},  // still final
      {"\u039f\u0394\u039f\u03a3 \u0391\u03a3\u0391",
       "\u03bf\u03b4\u03bf\u03c2 \u03b1\u03c3\u03b1"},
      {"\u03a3", "\u03c3"},                          // alone: not final
      {"\u1e9e", "\u00df"},                          // capital sharp s
      {"\u2126\u212a", "\u03c9k"},                   // Ohm, Kelvin signs
      {"\U00010400", "\U00010428"},                  // Deseret, beyond BMP
      {"\u00df\u65e5\u672c", "\u00df\u65e5\u672c"},  // nothing to lower
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    const auto lowered = to_lower(c.input);
    ASSERT_TRUE(lowered.has_value()) << to_string(lowered.error());
    EXPECT_EQ(*lowered, c.expected);
  }
}

TEST(ToLower, RefusesIllFormedInput) {
  for (std::string_view input :
       {std::string_view("\xff"), std::string_view("A\xc0\x80"), std::string_view("\xed\xa0\x80"),
        std::string_view("\xf4\x90\x80\x80"), std::string_view("\u0130\xe2\x82")}) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    const auto lowered = to_lower(input);
    ASSERT_FALSE(lowered.has_value());
    EXPECT_EQ(lowered.error(), UnicodeError::invalid_utf8);
  }
}

TEST(ToLower, LongTextKeepsEveryCharacter) {
  // Long enough that a wrong first guess of any buffer size would show.
  std::string input;
  std::string expected;
  for (int i = 0; i < 20'000; ++i) {
    input += "\u0130A\u03a3 ";
    expected += "i\u0307a\u03c2 ";
  }
  const auto lowered = to_lower(input);
  ASSERT_TRUE(lowered.has_value());
  EXPECT_EQ(*lowered, expected);
}

}  // namespace
}  // namespace support
