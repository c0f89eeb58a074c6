// What the driver's ops read from a request and write into their answers: members of the expected
// kind (each refusal says which member and what it holds instead) and the records of windows and
// dialogs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/backends/headless/headless.hpp"
#include "support/json.hpp"

namespace driver {

using Json = support::Json;
using Out = support::OrderedJson;

// One line of JSON text; text that is not valid UTF-8 is replaced, never refused.
std::string dump(const Out& value);

const Json* find(const Json& request, std::string_view name);
std::string wrong_type(std::string_view name, std::string_view wanted, const Json& value);
std::expected<std::string, std::string> required_string(const Json& request, std::string_view name);
std::expected<std::string, std::string> optional_string(const Json& request, std::string_view name,
                                                        std::string fallback);
std::expected<std::vector<std::uint8_t>, std::string> byte_array(const Json& value);
// A whole number from 0 to `max`, or `fallback` when the member is absent.
std::expected<std::uint64_t, std::string> whole_number(const Json& request, std::string_view name,
                                                       std::uint64_t max,
                                                       std::optional<std::uint64_t> fallback);
std::expected<std::int32_t, std::string> coordinate(const Json& request, std::string_view name);
// A rectangle {x, y, width, height} of physical pixels.
std::expected<std::pair<framework::PhysicalPosition, framework::PhysicalSize>, std::string>
rectangle(const Json& request, std::string_view name);

// Names as pages spell them ("DoubleClick", "Left", "Up") or in snake or kebab case.
inline std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_' || c == '-') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

template <class E, std::size_t N>
std::expected<E, std::string> named_choice(
    const Json& request, std::string_view name,
    const std::array<std::pair<std::string_view, E>, N>& names, std::optional<E> fallback) {
  const Json* value = find(request, name);
  if (value == nullptr) {
    if (fallback) return *fallback;
    return std::unexpected("missing `" + std::string(name) + "`");
  }
  std::string choices;
  for (const auto& [text, choice] : names) {
    if (value->is_string() && folded(value->get<std::string>()) == folded(text)) return choice;
    choices += (choices.empty() ? "" : ", ") + std::string(text);
  }
  return std::unexpected(wrong_type(name, "one of " + choices, *value));
}

// The text a rejected page call carries: the reason itself when it is a string.
std::string rejection_text(const Out& reason);
Out answer_value(const std::string& json_text);
Out window_record(const framework::headless::WindowState& state);
Out dialog_record(const framework::headless::DialogState& state);
// Events a page received, as `events` answers and the exit's "page-events" line list them.
Out event_records(std::span<const framework::headless::ReceivedEvent> received);

}  // namespace driver
