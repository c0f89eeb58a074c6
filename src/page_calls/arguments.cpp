// Argument extraction for command wrappers.
#include "page_calls/arguments.hpp"

#include <variant>

namespace page_calls {
namespace {

// Turns the loosely typed arguments of a command call into typed values, or into an error text
// that names the key and the command. The typed readers go through extract_member, which finds the
// key, and then check the JSON type before converting. Nothing is coerced: a number given for a
// string key is an error. read_unit_variant works on a bare value and returns only the detail
// text, so its caller has to add the key and command with invalid_args.
std::string type_mismatch(const support::Json& value, std::string_view expected) {
  return "invalid type: " + support::describe_value(value) + ", expected " + std::string(expected);
}

std::string expected_variants(std::initializer_list<std::string_view> variants) {
  std::string text;
  std::size_t index = 0;
  for (auto variant : variants) {
    // Puts " or " before the last name and a comma before the others: three variants read `a`, `b`
    // or `c`, and two read `a` or `b`.
    if (index > 0) text += index + 1 == variants.size() ? " or " : ", ";
    text += "`" + std::string(variant) + "`";
    ++index;
  }
  return text;
}

}  // namespace

CommandError invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

CommandResult<framework::Window> extract_window(const framework::Invoke& call) {
  // Both conditions must hold: the webview is marked as the window's own, and the app still finds
  // a window under that label.
  if (call.webview.is_window_webview) {
    if (auto window = call.app.get_window(call.webview.window_label)) return *window;
  }
  return std::unexpected(std::string("current webview is not a WebviewWindow"));
}

CommandResult<const support::Json*> extract_member(const framework::Invoke& call,
                                                   std::string_view key) {
  const std::string key_text(key);
  const auto* arguments = std::get_if<nlohmann::json>(&call.body);
  if (arguments == nullptr) {
    return std::unexpected(invalid_args(key, call.command,
                                        "command " + call.command + " expected a value for key " +
                                            key_text + " but the IPC call used a bytes payload"));
  }
  // Arguments that are not an object, such as an array, fall through to the missing key error. The
  // pointer returned on success refers into the call's body, so it must not outlive the call or a
  // change to that body.
  if (arguments->is_object()) {
    if (auto it = arguments->find(key_text); it != arguments->end()) return &*it;
  }
  return std::unexpected(invalid_args(
      key, call.command, "command " + call.command + " missing required key " + key_text));
}

CommandResult<std::string> extract_string(const framework::Invoke& call, std::string_view key) {
  auto member = extract_member(call, key);
  if (!member) return std::unexpected(member.error());
  if (!(*member)->is_string()) {
    return std::unexpected(invalid_args(key, call.command, type_mismatch(**member, "a string")));
  }
  return (*member)->get<std::string>();
}

CommandResult<bool> extract_bool(const framework::Invoke& call, std::string_view key) {
  auto member = extract_member(call, key);
  if (!member) return std::unexpected(member.error());
  if (!(*member)->is_boolean()) {
    return std::unexpected(invalid_args(key, call.command, type_mismatch(**member, "a boolean")));
  }
  return (*member)->get<bool>();
}

CommandResult<std::optional<std::string>> extract_optional_string(const framework::Invoke& call,
                                                                  std::string_view key) {
  if (const auto* arguments = std::get_if<nlohmann::json>(&call.body)) {
    // A non-object gives the end iterator and so counts as absent. The end test must come before
    // is_null, which reads through the iterator.
    auto it = arguments->is_object() ? arguments->find(std::string(key)) : arguments->end();
    if (it == arguments->end() || it->is_null()) return std::optional<std::string>();
  }
  // Reached with a present, non-null member or with a byte payload; for the latter extract_string
  // supplies the refusal.
  auto text = extract_string(call, key);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

CommandResult<std::size_t> read_unit_variant(const support::Json& value,
                                             std::initializer_list<std::string_view> variants) {
  const support::Json* name = nullptr;
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object()) {
    // Both {} and an object with two members are refused here, before a name is looked at.
    if (value.size() != 1)
      return std::unexpected("invalid value: map, expected map with a single key");
    text = value.begin().key();
    name = &value.begin().value();
  } else {
    return std::unexpected(type_mismatch(value, "string or map"));
  }
  std::size_t index = 0;
  for (auto variant : variants) {
    if (text == variant) {
      // The payload is checked only once the name has matched. With variants a and b, {"b": null}
      // answers 1, {"b": 5} is a type mismatch, and {"c": 5} is reported as an unknown variant. A
      // plain string leaves the pointer null and skips this test.
      if (name != nullptr && !name->is_null()) {
        return std::unexpected(type_mismatch(*name, "unit"));
      }
      return index;
    }
    ++index;
  }
  return std::unexpected("unknown variant `" + text + "`, expected " + expected_variants(variants));
}

}  // namespace page_calls
