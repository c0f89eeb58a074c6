// Tests of the strict JSON reader and of the value descriptions quoted by argument failures.
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace support {
namespace {

using namespace std::string_view_literals;

// Runs JSON texts through parse_strict and checks what comes back: the value, the error kind, or
// the offset where reading stopped. Parsed values then go on to describe_value, whose wording is
// compared literally, and to script_json_size, which must give the length of the text a page would
// write. The small builders here produce texts of a chosen depth for the nesting limit, and
// depth_of measures the value parsed from them. Values that strict JSON cannot express, such as
// infinities and ill-formed strings, are built directly in code.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {"a":{"a":1}}, and depth 0 just 1. Each level opens with five characters, which
// the expected offsets in the nesting test count on.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text.append(depth, '}');
  return text;
}

// Follows only the first child at each level, so the answer is the full depth only for values that
// have their deepest branch first, as the texts built here do. It loops instead of recursing.
std::size_t depth_of(const Json& value) {
  std::size_t depth = 0;
  const Json* at = &value;
  while (at->is_structured() && !at->empty()) {
    ++depth;
    at = at->is_array() ? &at->front() : &at->begin().value();
  }
  // The loop stops at a scalar or at an empty container, and the empty container is a level not
  // yet counted. For [[]] the loop counts one and this adds the second; for {"a":1} the loop
  // counts one and the scalar adds nothing.
  return at->is_structured() ? depth + 1 : depth;
}

TEST(JsonParseStrict, AcceptsRfc8259Json) {
  struct Case {
    std::string_view text;
    std::string_view dumped;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {" \t\r\n{ \"a\" : [ 1 , -2 , 3.5 , true , false , null , \"x\" ] } \n",
       R"({"a":[1,-2,3.5,true,false,null,"x"]})"},
      {"0", "0"},
      {"-0.0", "-0.0"},
      {"1E2", "100.0"},
      {"1e-2", "0.01"},
      {"\"\"", "\"\""},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u4E2D\ud83d\ude00")", "\"\u00e9\u4e2d\U0001F600\""},
      {"\"\u00e9\u4e2d\U0001F600\"", "\"\u00e9\u4e2d\U0001F600\""},
      // Same name in different objects is fine.
      {R"({"k":{"k":1},"j":{"k":2}})", R"({"j":{"k":2},"k":{"k":1}})"},
      {R"([{"a":1},{"a":1}])", R"([{"a":1},{"a":1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = parse_strict(c.text);
    ASSERT_TRUE(parsed.has_value()) << to_text(parsed.error());
    EXPECT_EQ(parsed->dump(), c.dumped);
  }
}

TEST(JsonParseStrict, KeepsTheIntegerUnsignedFloatSplit) {
  struct Case {
    std::string_view text;
    Json::value_t type;
  };
  // A whole number without a minus sign is unsigned and one with it is signed. The rows sit on
  // both sides of each 64-bit limit. An exponent or a decimal point makes a float even when the
  // value is whole, as in 1e2.
  const Case cases[] = {
      {"7", Json::value_t::number_unsigned},
      {"-5", Json::value_t::number_integer},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-9223372036854775808", Json::value_t::number_integer},
      // Past 64 bits an integer becomes a float rather than an error.
      {"18446744073709551616", Json::value_t::number_float},
      {"-9223372036854775809", Json::value_t::number_float},
      {"100000000000000000000000000000", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = parse_strict(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->type(), c.type);
  }
  // The type alone would not show a value that was rounded on the way. The second check can
  // compare doubles exactly because 2 to the power 64 is a power of two and has an exact double.
  EXPECT_EQ(parse_strict("18446744073709551615")->get<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_strict("18446744073709551616")->get<double>(), 18446744073709551616.0);
}

TEST(JsonParseStrict, RefusesWhatIsNotStrictJson) {
  struct Case {
    std::string_view text;
    JsonError error;
  };
  // Rows with a NUL need the sv suffix: without it the view would end at the NUL, and "1\0" would
  // be the valid text 1. The no-break space row is split into two literals because a hex escape
  // takes in the hex digits that follow it, here the 1.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", JsonError::byte_order_mark},
      {"\xEF\xBB\xBF", JsonError::byte_order_mark},
      {" \xEF\xBB\xBF{}", JsonError::syntax},  // a mark after whitespace is just a stray character
      // Ill-formed UTF-8 inside and outside strings.
      {"\"\xC0\x80\"", JsonError::invalid_utf8},          // overlong NUL
      {"\"\xE0\x80\xAF\"", JsonError::invalid_utf8},      // overlong "/"
      {"\"\xED\xA0\x80\"", JsonError::invalid_utf8},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", JsonError::invalid_utf8},  // past U+10FFFF
      {"\"\xE2\x82\"", JsonError::invalid_utf8},          // truncated
      {"\"\x80\"", JsonError::invalid_utf8},              // stray continuation byte
      {"\"\xFF\"", JsonError::invalid_utf8},
      {"[1]\xE2\x82", JsonError::invalid_utf8},
      // Escapes that name half a surrogate pair.
      {R"("\ud800")", JsonError::lone_surrogate},
      {R"("\udc00")", JsonError::lone_surrogate},
      {R"("\ud800\u0041")", JsonError::lone_surrogate},
      {R"("\ude00\ud83d")", JsonError::lone_surrogate},
      {R"({"\ud800":1})", JsonError::lone_surrogate},
      // Grammar.
      {"", JsonError::syntax},
      {" \n", JsonError::syntax},
      {"[1,]", JsonError::syntax},
      {R"({"a":1,})", JsonError::syntax},
      {R"({"a" 1})", JsonError::syntax},
      {"{a:1}", JsonError::syntax},
      {"[1", JsonError::syntax},
      {"]", JsonError::syntax},
      {"01", JsonError::syntax},
      {"+1", JsonError::syntax},
      {".5", JsonError::syntax},
      {"1.", JsonError::syntax},
      {"1e", JsonError::syntax},
      {"0x10", JsonError::syntax},
      {"NaN", JsonError::syntax},
      {"-Infinity", JsonError::syntax},
      {"tru", JsonError::syntax},
      {"True", JsonError::syntax},
      {"'a'", JsonError::syntax},
      {R"("\x41")", JsonError::syntax},
      {R"("\u12")", JsonError::syntax},
      {"\"tab\there\"", JsonError::syntax},  // control characters must be escaped
      {"\"a", JsonError::syntax},
      {"/* note */ 1", JsonError::syntax},
      {"1 // note", JsonError::syntax},
      // Only space, tab, CR and LF are whitespace.
      {"\v1", JsonError::syntax},
      {"\f1", JsonError::syntax},
      {"\xC2\xA0"
       "1",
       JsonError::syntax},
      // Trailing garbage.
      {"[1] x", JsonError::syntax},
      {"1 2", JsonError::syntax},
      {"{}{}", JsonError::syntax},
      // The underlying lexer takes NUL for the end of the text; here it is just a bad byte.
      {"1\0"sv, JsonError::syntax},
      {"[1]\0]"sv, JsonError::syntax},
      {"\0"sv, JsonError::syntax},
      {"\"a\0\""sv, JsonError::syntax},
      {"1e400", JsonError::number_out_of_range},
      {"[-1e400]", JsonError::number_out_of_range},
      // Repeated member names, however they are spelled.
      {R"({"a":1,"a":2})", JsonError::duplicate_key},
      {R"({"a":1,"a":1})", JsonError::duplicate_key},
      {R"({"a":1,"\u0061":2})", JsonError::duplicate_key},
      {R"({"o":{"k":[],"b":0,"k":null}})", JsonError::duplicate_key},
      {R"([{"":1,"":2}])", JsonError::duplicate_key},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control characters and odd bytes, so the trace stays readable for rows
    // that are not valid text.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error) << to_text(parsed.error());
  }
}

TEST(JsonParseStrict, ReportsWhereReadingStopped) {
  struct Case {
    std::string_view text;
    JsonError error;
    std::size_t offset;
  };
  // Where the offset points depends on the error. For the cut-short UTF-8 sequence it is the first
  // bad byte, at index 8, and for the NUL it is the NUL itself, at index 4. For a misplaced
  // character it is just past it: the x at index 6 gives 7. Unfinished text gives its full length.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", JsonError::byte_order_mark, 0},
      {"[\"ok\", \"\xE2\x82\"]", JsonError::invalid_utf8, 8},
      {"[1,]", JsonError::syntax, 4},
      {"[1] \0 2"sv, JsonError::syntax, 4},
      {"[1]   x", JsonError::syntax, 7},
      {R"({"a":1,"a":2})", JsonError::duplicate_key, 10},  // just past the second "a"
      {"[[[[", JsonError::syntax, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    // Longer than any text in the table, so an offset that was never written cannot pass for a
    // right answer, not even where 0 is expected.
    std::size_t offset = 999;
    const auto parsed = parse_strict(c.text, offset);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
    EXPECT_EQ(offset, c.offset);
  }
}

TEST(JsonParseStrict, NestingLimitIs128) {
  // The third text puts arrays inside an object, which shows that both kinds count toward one
  // shared limit.
  for (const auto& text : {nested_arrays(max_json_depth), nested_objects(max_json_depth),
                           "{\"a\":" + nested_arrays(max_json_depth - 1) + "}"}) {
    SCOPED_TRACE(text.substr(0, 8));
    const auto parsed = parse_strict(text);
    ASSERT_TRUE(parsed.has_value()) << to_text(parsed.error());
    EXPECT_EQ(depth_of(*parsed), max_json_depth);
  }
  struct TooDeep {
    std::string text;
    std::size_t offset;  // just past the 129th opening bracket: refused there, not at the end
  };
  // With the limit at 128, the arrays stop after 129 characters. The objects stop after 128
  // openings of five characters and one more brace, 641. In the mixed text the object takes five
  // characters and one level, so the 128th bracket is the 129th level, at 5 + 128 = 133.
  const TooDeep too_deep[] = {
      {nested_arrays(max_json_depth + 1), max_json_depth + 1},
      {nested_objects(max_json_depth + 1), 5 * max_json_depth + 1},
      {"{\"a\":" + nested_arrays(max_json_depth) + "}", 5 + max_json_depth},
  };
  for (const auto& c : too_deep) {
    SCOPED_TRACE(c.text.substr(0, 8));
    std::size_t offset = 0;
    const auto parsed = parse_strict(c.text, offset);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), JsonError::too_deep);
    EXPECT_EQ(offset, c.offset);
  }
  // Hostile depth in every shape stops early and cleanly (no recursion anywhere).
  std::string mixed;
  // Each round opens two levels, an array and an object, and nothing is closed. The expected error
  // is still too_deep, because the limit is reached long before the end of the text.
  for (int i = 0; i < 50000; ++i) mixed += "[{\"k\":";
  for (const auto& text :
       {std::string(100000, '['), nested_arrays(100000), nested_objects(100000), mixed}) {
    SCOPED_TRACE(text.substr(0, 8));
    const auto parsed = parse_strict(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), JsonError::too_deep);
  }
}

TEST(JsonParseStrict, ErrorTextsAreDistinct) {
  // The list is kept by hand, so a new JsonError value is covered only once it is added here.
  const JsonError all[] = {
      JsonError::byte_order_mark, JsonError::invalid_utf8,        JsonError::lone_surrogate,
      JsonError::syntax,          JsonError::number_out_of_range, JsonError::duplicate_key,
      JsonError::too_deep};
  for (const auto a : all) {
    EXPECT_FALSE(to_text(a).empty());
    for (const auto b : all) {
      if (a != b) {
        EXPECT_NE(to_text(a), to_text(b));
      }
    }
  }
}

TEST(JsonDescribeValue, DescribesParsedValues) {
  struct Case {
    std::string_view json;
    std::string_view description;
  };
  // Scalars are described with their value, while arrays and objects are named by kind alone,
  // whatever they hold. Floats keep a decimal point or an exponent, so 1e2 cannot be taken for an
  // integer.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"7", "integer `7`"},
      {"-5", "integer `-5`"},
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"1.5", "floating point `1.5`"},
      {"1e2", "floating point `100.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"[]", "sequence"},
      {"[1,2]", "sequence"},
      {"{}", "map"},
      {R"({"a":1})", "map"},
      {R"("x")", R"(string "x")"},
      {R"("")", R"(string "")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    const auto parsed = parse_strict(c.json);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(describe_value(*parsed), c.description);
    // The same text is read again by the library's own parser into the type that keeps member
    // order, because describe_value has to give one wording for both types.
    EXPECT_EQ(describe_value(OrderedJson::parse(c.json)), c.description);
  }
}

TEST(JsonDescribeValue, FloatsUseShortestDigits) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The digits are the fewest that read back as the same double. The rows mark where the notation
  // changes: 1234567890123456.0 is written out but 1e16 is not, and 0.00001 is written out but
  // 1e-6 is not. Whole numbers written out end in .0. Infinities have no JSON text, which is why
  // this table holds doubles rather than texts to parse.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e-4, "0.0001"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.2345e-7, "1.2345e-7"},
      {1e300, "1e300"},
      {1.5e300, "1.5e300"},
      {-1.5e300, "-1.5e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(describe_value(Json(c.value)), "floating point `" + std::string(c.text) + "`");
  }
}

TEST(JsonDescribeValue, StringsAreQuotedAndEscaped) {
  struct Case {
    std::string_view json;  // the string as JSON text, so the test input goes through parsing
    std::string_view shown;
  };
  const Case cases[] = {
      {R"("say \"hi\"")", R"("say \"hi\"")"},
      {R"("a\\b")", R"("a\\b")"},
      {R"("\t\r\n")", R"("\t\r\n")"},
      {R"("\u0000")", R"("\0")"},
      {R"("a b")", R"("a b")"},
      {R"("\u0007")", R"("\u{7}")"},
      {R"("\b\f")", R"("\u{8}\u{c}")"},
      {R"("\u007f")", R"("\u{7f}")"},
      {R"("\u0085")", R"("\u{85}")"},
      {R"("\u00a0")", R"("\u{a0}")"},
      {R"("\u3000")", R"("\u{3000}")"},
      {R"("\u200b")", R"("\u{200b}")"},
      {R"("\u200d")", R"("\u{200d}")"},
      {R"("\ufeff")", R"("\u{feff}")"},
      {R"("\u2028\u2029")", R"("\u{2028}\u{2029}")"},
      {R"("\ue000")", R"("\u{e000}")"},
      {R"("\u0378")", R"("\u{378}")"},
      {R"("\udbff\udfff")", R"("\u{10ffff}")"},
      {R"("\u00e9")", "\"\u00e9\""},
      {R"("\u4e2d")", "\"\u4e2d\""},
      {R"("\ud83d\ude00")", "\"\U0001F600\""},
      // A combining mark is escaped only where nothing precedes it.
      {R"("\u0301")", R"("\u{301}")"},
      {R"("\u0301\u0301")", "\"\\u{301}\u0301\""},
      {R"("e\u0301")", "\"e\u0301\""},
      {R"("\u200c")", R"("\u{200c}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    const auto parsed = parse_strict(c.json);
    ASSERT_TRUE(parsed.has_value()) << to_text(parsed.error());
    EXPECT_EQ(describe_value(*parsed), "string " + std::string(c.shown));
  }
}

// parse_strict refuses such bytes, so the string is put into the value directly. The literal is
// split after \xFF because the b would otherwise be read as another hex digit. The replacement
// character is itself shown as an escape.
TEST(JsonDescribeValue, SurvivesIllFormedStringsBuiltInCode) {
  // One U+FFFD per ill-formed sequence: the stray byte and the sequence cut short are one each.
  EXPECT_EQ(describe_value(Json(std::string("a\xFF"
                                            "b\xE2\x82"))),
            R"(string "a\u{fffd}b\u{fffd}")");
}

}  // namespace
}  // namespace support

// --- Numbers and sizes as a page's JSON.stringify writes them -----------------------------------

namespace script_text {

// These spellings differ from those of describe_value: whole numbers get no .0, positive exponents
// carry a plus sign, and the switch to an exponent comes at 1e21 and below 0.000001. Negative zero
// loses its sign and infinity becomes null. For 2 to the power 64 the shortest digits are
// 18446744073709552, and zeros fill the remaining places.
TEST(JsonScriptText, WritesNumbersAsScriptDoes) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Each text is what JSON.stringify wrote for the value.
  const Case cases[] = {
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {1e300, "1e+300"},
      {1.5e300, "1.5e+300"},
      {1e21, "1e+21"},
      {1.2345678901234568e20, "123456789012345680000"},
      {18446744073709551616.0, "18446744073709552000"},
      {1e16, "10000000000000000"},
      {100.0, "100"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {-1.23456789e-15, "-1.23456789e-15"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(support::script_number_text(c.value), c.text);
  }
}

TEST(JsonScriptText, MeasuresTheCompactTextAPageWrites) {
  struct Case {
    std::string_view text;  // as JSON.stringify wrote it
  };
  const Case cases[] = {
      {R"({"kind":"result","n":[1e-7,1e+300,0.000001,123456789012345680000,1.5]})"},
      {R"({"a":[],"b":{},"c":null,"d":true,"e":false,"f":-12,"g":18446744073709551615})"},
      {"{\"s\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"}"},
      {R"([[[{"x":[0,-0.5]}]]])"},
      {R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = support::parse_strict(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(support::script_json_size(*value), c.text.size());
  }
  // Where dump() writes otherwise, the size is still the page's.
  const auto small = support::parse_strict("[1e-7]").value();
  // dump() pads the exponent to two digits and needs seven bytes where the page needs six, so the
  // length of dump() cannot stand in for script_json_size.
  EXPECT_EQ(small.dump(), "[1e-07]");
  EXPECT_EQ(support::script_json_size(small), 6u);
}

}  // namespace script_text
