// JSON for the program: a strict reader for the files and manifests it loads, the ordered type
// used to write records with a declared key order, and the one-line value descriptions that
// argument failures quote.
//
//   parse_strict(text)          RFC 8259 JSON and nothing else, or a JsonError:
//                               no byte-order mark, no repeated member names in one object,
//                               at most 128 nested arrays/objects, well-formed UTF-8 only,
//                               no lone surrogate escapes, nothing but whitespace after the value.
//                               Integers keep nlohmann's signed/unsigned/float split; an integer
//                               beyond 64 bits becomes a float, a float beyond double is refused.
//   describe_value(v)           "null", "boolean `true`", "integer `7`", "floating point `1.5`",
//                               "string \"x\"" (escaped), "sequence", "map".
//   script_json_size(v)         bytes of the compact text a page's JSON.stringify makes of v.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace support {

// Read values: member order is not kept (lookups and the repeated-name check stay O(log n)).
using Json = nlohmann::json;
// Written records: members come out in the order they were set.
using OrderedJson = nlohmann::ordered_json;

// Deepest nesting of arrays and objects parse_strict accepts.
inline constexpr std::size_t max_json_depth = 128;

enum class JsonError {
  byte_order_mark,      // the text starts with a UTF-8 byte-order mark
  invalid_utf8,         // an ill-formed UTF-8 sequence anywhere in the text
  lone_surrogate,       // a \uD800-\uDFFF escape not part of a surrogate pair
  syntax,               // anything else that is not JSON, including trailing garbage
  number_out_of_range,  // a number too large for a double
  duplicate_key,        // a member name repeated within one object
  too_deep,             // more than max_json_depth nested arrays/objects
};

// Short English text for an error, e.g. "repeated member name".
std::string_view to_text(JsonError error);

std::expected<Json, JsonError> parse_strict(std::string_view text);
// Same, and on failure sets error_offset to the byte offset where reading stopped: at the first
// byte of an ill-formed UTF-8 sequence or at a NUL byte, otherwise just past the offending token.
std::expected<Json, JsonError> parse_strict(std::string_view text, std::size_t& error_offset);

std::string describe_value(const Json& value);
std::string describe_value(const OrderedJson& value);

// A number as script writes it: the shortest digits that read back as the same double, in full
// from 1e-6 up to below 1e21 ("0.000001", "100", "123456789012345680000"), with an exponent
// otherwise ("1e-7", "1.5e+300"); "0" for both zeros, "null" for what is not finite.
std::string script_number_text(double value);
// The length of the compact JSON text a page's JSON.stringify writes for `value`, which is what a
// page measures before it sends it: strings escaped as dump() escapes them (only the quotation
// mark, the reverse solidus and control characters), every other character as UTF-8, and
// floating-point numbers as script_number_text writes them, where dump() would write "1e-07" or
// "100.0". Integers are written as they are.
std::size_t script_json_size(const Json& value);

}  // namespace support
