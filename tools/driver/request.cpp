/*
 * Checks the members of JSON requests and turns simulator state into JSON for the answers. The
 * readers look a member up with `find`, test its type and then read it; that order matters because
 * the JSON library throws when a value is read as the wrong type. Failures come back as text
 * naming the member, and `rectangle` puts its own name before those of the readers it uses. The
 * record builders fill ordered objects, so the order of their assignments is the order in the
 * answer line. No state is kept between calls.
 */
#include "tools/driver/request.hpp"

namespace driver {

std::string dump(const Out& value) {
  // An indent of -1 puts everything on one line, and line breaks inside strings are escaped, so
  // one value is one output line. The library's default handler would throw on bad UTF-8.
  return value.dump(-1, ' ', false, Out::error_handler_t::replace);
}

using Field = std::expected<const Json*, std::string>;

// The pointer leads into `request` and is valid only while that value lives unchanged. A member
// holding null gives a non-null pointer, and a request that is not an object gives a null one.
const Json* find(const Json& request, std::string_view name) {
  auto it = request.find(std::string(name));
  return it == request.end() ? nullptr : &*it;
}

std::string wrong_type(std::string_view name, std::string_view wanted, const Json& value) {
  return "`" + std::string(name) + "` must be " + std::string(wanted) + ", not " +
         support::describe_value(value);
}

// An empty string passes; a caller that needs more, such as `op_setenv`, tests for it. The result
// is a copy, so it may be moved from and outlive the request.
std::expected<std::string, std::string> required_string(const Json& request,
                                                        std::string_view name) {
  const Json* value = find(request, name);
  if (value == nullptr) return std::unexpected("missing `" + std::string(name) + "`");
  if (!value->is_string()) return std::unexpected(wrong_type(name, "a string", *value));
  return value->get<std::string>();
}

// The fallback stands in for an absent member alone; a null or a number is refused, not replaced.
std::expected<std::string, std::string> optional_string(const Json& request, std::string_view name,
                                                        std::string fallback) {
  const Json* value = find(request, name);
  if (value == nullptr) return fallback;
  if (!value->is_string()) return std::unexpected(wrong_type(name, "a string", *value));
  return value->get<std::string>();
}

std::expected<std::vector<std::uint8_t>, std::string> byte_array(const Json& value) {
  if (!value.is_array()) return std::unexpected(wrong_type("bytes", "an array", value));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& item = value[i];
    // Compared at 64 bits before narrowing, so 256 is refused where a bare cast would turn it into
    // 0. `[0, 255]` passes; -1 and 1.0 fail the unsigned test.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
      return std::unexpected("`bytes` item " + std::to_string(i) +
                             " must be a whole number from 0 to 255, not " +
                             support::describe_value(item));
    }
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return bytes;
}

// A whole number from 0 to `max`, or `fallback` when the member is absent.
std::expected<std::uint64_t, std::string> whole_number(const Json& request, std::string_view name,
                                                       std::uint64_t max,
                                                       std::optional<std::uint64_t> fallback) {
  const Json* value = find(request, name);
  if (value == nullptr) {
    if (fallback) return *fallback;
    return std::unexpected("missing `" + std::string(name) + "`");
  }
  // A number written as 5 passes, while -5, 5.0 and "5" do not. `max` itself is allowed.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) {
    return std::unexpected(
        wrong_type(name, "a whole number from 0 to " + std::to_string(max), *value));
  }
  return value->get<std::uint64_t>();
}

// Signed, unlike `whole_number`, because a monitor may lie left of or above the origin, for
// example at x = -1920.
std::expected<std::int32_t, std::string> coordinate(const Json& request, std::string_view name) {
  const Json* value = find(request, name);
  if (value == nullptr) return std::unexpected("missing `" + std::string(name) + "`");
  constexpr std::int64_t kLimit = 1'000'000;
  if (!value->is_number_integer() || value->get<std::int64_t>() < -kLimit ||
      value->get<std::int64_t>() > kLimit) {
    return std::unexpected(wrong_type(name, "a whole number from -1000000 to 1000000", *value));
  }
  return static_cast<std::int32_t>(value->get<std::int64_t>());
}

// A rectangle {x, y, width, height} of physical pixels.
std::expected<std::pair<framework::PhysicalPosition, framework::PhysicalSize>, std::string>
rectangle(const Json& request, std::string_view name) {
  const Json* value = find(request, name);
  if (value == nullptr) return std::unexpected("missing `" + std::string(name) + "`");
  // Messages gain a prefix at each level. A second monitor whose bounds lack a width ends up as
  // "`monitors` item 1: bounds: missing `width`".
  if (!value->is_object()) return std::unexpected(wrong_type(name, "an object", *value));
  auto x = coordinate(*value, "x");
  if (!x) return std::unexpected(std::string(name) + ": " + x.error());
  auto y = coordinate(*value, "y");
  if (!y) return std::unexpected(std::string(name) + ": " + y.error());
  // `std::nullopt` means there is no fallback, so both sizes must be given; 0 is accepted.
  auto width = whole_number(*value, "width", 1'000'000, std::nullopt);
  if (!width) return std::unexpected(std::string(name) + ": " + width.error());
  auto height = whole_number(*value, "height", 1'000'000, std::nullopt);
  if (!height) return std::unexpected(std::string(name) + ": " + height.error());
  return std::pair{framework::PhysicalPosition{*x, *y},
                   framework::PhysicalSize{static_cast<std::uint32_t>(*width),
                                           static_cast<std::uint32_t>(*height)}};
}

// The text a rejected page call carries: the reason itself when it is a string.
std::string rejection_text(const Out& reason) {
  // Dumping a string would add quotes and escapes, so it is returned bare; other values become
  // JSON text.
  return reason.is_string() ? reason.get<std::string>() : dump(reason);
}

Out answer_value(const std::string& json_text) {
  // The last argument turns exceptions off, so bad text yields a discarded value to test for. The
  // text `null` is valid and gives a JSON null, while `oops` comes back as a string.
  Out value = Out::parse(json_text, nullptr, false);
  // Never expected from the framework; the raw text is still worth seeing.
  if (value.is_discarded()) return Out(json_text);
  return value;
}

Out window_record(const framework::headless::WindowState& state) {
  Out record = Out::object();
  record["label"] = state.label;
  record["url"] = state.url;
  record["title"] = state.title;
  record["visible"] = state.visible;
  record["minimized"] = state.minimized;
  record["maximized"] = state.maximized;
  record["focused"] = state.focused;
  // An inner list of pairs that each begin with a string becomes an object, here with the members
  // `x` and `y`.
  record["position"] = {{"x", state.position.x}, {"y", state.position.y}};
  record["size"] = {{"width", state.size.width}, {"height", state.size.height}};
  record["outerSize"] = {{"width", state.outer_size.width}, {"height", state.outer_size.height}};
  record["frame"] = {{"left", state.frame.left},
                     {"top", state.frame.top},
                     {"right", state.frame.right},
                     {"bottom", state.frame.bottom}};
  return record;
}

Out dialog_record(const framework::headless::DialogState& state) {
  using framework::MessageKind;
  Out record = Out::object();
  record["dialog"] = state.id;
  record["title"] = state.title;
  record["text"] = state.text;
  // Values not tested for end in the last branch: buttons other than `ok_cancel` read "Ok", and
  // kinds other than warning and error read "Info". A new enum value needs its own case here.
  record["buttons"] = state.buttons == framework::MessageButtons::ok_cancel ? "OkCancel" : "Ok";
  record["kind"] = state.kind == MessageKind::warning ? "Warning"
                   : state.kind == MessageKind::error ? "Error"
                                                      : "Info";
  record["open"] = state.open;
  return record;
}

// Keeps the order of `received`; an empty span gives an empty array.
Out event_records(std::span<const framework::headless::ReceivedEvent> received) {
  Out events = Out::array();
  for (const auto& one : received) {
    Out event = Out::object();
    event["name"] = one.event;
    event["payload"] = Out(one.payload);
    event["eventId"] = one.event_id;
    event["handler"] = one.handler;
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace driver
