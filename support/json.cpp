// Strict JSON reading over nlohmann's SAX parser (iterative, so hostile nesting cannot exhaust
// the stack) and the value descriptions quoted by argument failures.
#include "support/json.hpp"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "support/unicode.hpp"

namespace support {

namespace {

enum class ByteProblem { none, ill_formed_utf8, nul };

struct ByteCheck {
  ByteProblem problem = ByteProblem::none;
  std::size_t offset = 0;
};

// Finds the first byte that can never be part of JSON text whatever the grammar says: an
// ill-formed UTF-8 sequence, or a NUL (which nlohmann's lexer would take as the end of input,
// silently dropping whatever follows).
ByteCheck check_bytes(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == 0) return {ByteProblem::nul, pos};
    // Plain ASCII is nearly all of a JSON file; skip it without decoding.
    if (byte < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8(text.substr(pos));
    if (!sequence.well_formed) return {ByteProblem::ill_formed_utf8, pos};
    pos += sequence.length;
  }
  return {};
}

// A pointer iterator that publishes how far the parser has read, so that errors raised by the
// builder (which nlohmann's SAX events do not locate) still get an offset.
class TrackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}

  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    ++at_;
    *cursor_ = at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackedIterator& a, const TrackedIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  const char** cursor_;
};

// SAX consumer that builds the value with an explicit stack of open containers and refuses
// repeated member names and excess depth as soon as they are seen.
class StrictBuilder {
 public:
  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*source*/) {
    return place(Json(value));
  }
  bool string(Json::string_t& value) { return place(Json(std::move(value))); }
  // Only the binary formats produce these; JSON text never does.
  bool binary(Json::binary_t& /*value*/) { return refuse(JsonError::syntax); }

  bool start_object(std::size_t /*size_hint*/) { return open(Json::value_t::object); }
  bool key(Json::string_t& name) {
    auto& members = open_.back()->get_ref<Json::object_t&>();
    const auto [member, inserted] = members.try_emplace(std::move(name));
    if (!inserted) return refuse(JsonError::duplicate_key);
    pending_member_ = &member->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size_hint*/) { return open(Json::value_t::array); }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::json::exception& failure) {
    if (failure.id == 406) return refuse(JsonError::number_out_of_range);
    // The lexer reports surrogate problems only through its message text.
    if (std::string_view(failure.what()).find("surrogate") != std::string_view::npos) {
      return refuse(JsonError::lone_surrogate);
    }
    return refuse(JsonError::syntax);
  }

  std::optional<JsonError> error() const { return error_; }
  Json take_root() { return std::move(root_); }

 private:
  bool refuse(JsonError error) {
    error_ = error;
    return false;
  }

  bool open(Json::value_t type) {
    if (open_.size() >= max_json_depth) return refuse(JsonError::too_deep);
    Json* container = insert(Json(type));
    open_.push_back(container);
    return true;
  }

  bool place(Json&& value) {
    insert(std::move(value));
    return true;
  }

  // Puts a value where the grammar says it goes and returns where it now lives. Pointers into
  // a parent array stay valid: nothing is added to it while a child is open.
  Json* insert(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *pending_member_ = std::move(value);
    return pending_member_;
  }

  Json root_;
  std::vector<Json*> open_;
  Json* pending_member_ = nullptr;
  std::optional<JsonError> error_;
};

// Shortest round-trip digits d with value = 0.d x 10^k: positional when -5 < k <= 16 (".0" added
// to integral values so they still read as floats), otherwise d.ddde<k-1> with no "+" or padding.
std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                     std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));

  std::string out;
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exponent_text = text.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // value = 0.digits x 10^k
  const int k = exponent + 1;
  const int n = static_cast<int>(digits.size());
  if (k > 0 && k <= 16) {
    if (n <= k) {
      out += digits;
      out.append(static_cast<std::size_t>(k - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(k));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(k));
    }
  } else if (k > -5 && k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else {
    out.push_back(digits.front());
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(k - 1);
  }
  return out;
}

// Characters shown as \u{...}: those that would be invisible, ambiguous or disruptive in a
// one-line message. A combining mark is fine after a base character but not at the very start.
bool needs_code_point_escape(char32_t code_point, bool first) {
  // In ASCII only the controls: no ASCII character extends a grapheme.
  if (code_point < 0x80) return code_point < 0x20 || code_point == 0x7F;
  const auto c = static_cast<UChar32>(code_point);
  switch (static_cast<UCharCategory>(u_charType(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return code_point != U' ';
    default:
      break;
  }
  return first && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
}

void append_code_point_escape(std::string& out, char32_t code_point) {
  std::array<char, 8> hex{};
  const auto written = std::to_chars(hex.data(), hex.data() + hex.size(),
                                     static_cast<std::uint32_t>(code_point), 16);
  out += "\\u{";
  out.append(hex.data(), written.ptr);
  out.push_back('}');
}

std::string quote_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const Utf8Sequence sequence = decode_utf8(text.substr(pos));
    const char32_t code_point = sequence.code_point;
    if (!sequence.well_formed) {
      // Only reachable for values built in code; parsed strings are well-formed.
      append_code_point_escape(out, code_point);
    } else {
      switch (code_point) {
        case U'"':
          out += "\\\"";
          break;
        case U'\\':
          out += "\\\\";
          break;
        case U'\t':
          out += "\\t";
          break;
        case U'\r':
          out += "\\r";
          break;
        case U'\n':
          out += "\\n";
          break;
        case U'\0':
          out += "\\0";
          break;
        default:
          if (needs_code_point_escape(code_point, first)) {
            append_code_point_escape(out, code_point);
          } else {
            out.append(text.substr(pos, sequence.length));
          }
      }
    }
    pos += sequence.length;
    first = false;
  }
  out.push_back('"');
  return out;
}

template <class Value>
std::string describe(const Value& value) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.template get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.template get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + format_float(value.template get<double>()) + "`";
    case Type::string:
      return "string " + quote_string(value.template get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "bytes";
    case Type::discarded:
      break;
  }
  return "nothing";
}

}  // namespace

std::string_view to_text(JsonError error) {
  switch (error) {
    case JsonError::byte_order_mark:
      return "byte-order mark at the start";
    case JsonError::invalid_utf8:
      return "ill-formed UTF-8";
    case JsonError::lone_surrogate:
      return "unpaired surrogate escape";
    case JsonError::syntax:
      return "not valid JSON";
    case JsonError::number_out_of_range:
      return "number out of range";
    case JsonError::duplicate_key:
      return "repeated member name";
    case JsonError::too_deep:
      return "nested too deeply";
  }
  return "unknown JSON error";
}

std::expected<Json, JsonError> parse_strict(std::string_view text, std::size_t& error_offset) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    error_offset = 0;
    return std::unexpected(JsonError::byte_order_mark);
  }
  // Checked up front so that every ill-formed sequence, inside strings or not, is named as such.
  if (const ByteCheck bad = check_bytes(text); bad.problem != ByteProblem::none) {
    error_offset = bad.offset;
    return std::unexpected(bad.problem == ByteProblem::nul ? JsonError::syntax
                                                           : JsonError::invalid_utf8);
  }

  const char* const begin = text.data();
  const char* cursor = begin;
  StrictBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(TrackedIterator(begin, &cursor),
                             TrackedIterator(begin + text.size(), &cursor), &builder,
                             Json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    parsed = false;
  }
  if (!parsed) {
    error_offset = static_cast<std::size_t>(cursor - begin);
    return std::unexpected(builder.error().value_or(JsonError::syntax));
  }
  return builder.take_root();
}

std::expected<Json, JsonError> parse_strict(std::string_view text) {
  std::size_t ignored = 0;
  return parse_strict(text, ignored);
}

std::string script_number_text(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return "0";
  // The shortest round-trip digits, as "d.ddde±x".
  std::array<char, 40> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                     std::chars_format::scientific);
  const std::string_view text(buffer.data(), written.ptr);
  const auto e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view power = text.substr(e + 1);
  std::from_chars(power.data() + (power.front() == '+' ? 1 : 0), power.data() + power.size(),
                  exponent);
  // value = 0.digits × 10^n, with k digits.
  const int n = exponent + 1;
  const int k = static_cast<int>(digits.size());
  std::string out = value < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits.front();
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

std::size_t script_json_size(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return 4;
    case Json::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>()).size();
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>()).size();
    case Json::value_t::number_float:
      return script_number_text(value.get<double>()).size();
    case Json::value_t::string: {
      std::size_t size = 2;
      for (const char byte : value.get_ref<const std::string&>()) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
            c == '\t') {
          size += 2;
        } else if (c < 0x20) {
          size += 6;
        } else {
          size += 1;
        }
      }
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = value.empty() ? 2 : 1 + value.size();  // brackets and commas
      for (const auto& element : value) size += script_json_size(element);
      return size;
    }
    case Json::value_t::object: {
      std::size_t size = value.empty() ? 2 : 1 + value.size();  // braces and commas
      for (const auto& [key, member] : value.items()) {
        size += script_json_size(Json(key)) + 1 + script_json_size(member);
      }
      return size;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return value.dump().size();
}

std::string describe_value(const Json& value) {
  return describe(value);
}
std::string describe_value(const OrderedJson& value) {
  return describe(value);
}

}  // namespace support
