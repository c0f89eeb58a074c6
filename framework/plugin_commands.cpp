// The framework's own page commands: events, application facts, window queries and path strings.
#include "framework/detail/plugin_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/detail/core.hpp"
#include "support/paths.hpp"

namespace framework::detail {
namespace {

using Json = nlohmann::json;

// One failure text for every argument problem, naming the argument and the command.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// The arguments of one call, read by name; a body of raw bytes has no named arguments.
class Args {
 public:
  Args(const InvokeBody& body, std::string_view command) : command_(command) {
    // Any other body leaves body_ null, and then every lookup finds its key absent.
    if (const auto* json = std::get_if<Json>(&body); json && json->is_object()) body_ = json;
  }

  const Json* find(std::string_view key) const {
    if (body_ == nullptr) return nullptr;
    auto it = body_->find(key);
    // An explicit null counts as absent, so {"ext": null} reads like a call without "ext".
    return it == body_->end() || it->is_null() ? nullptr : &*it;
  }

  std::expected<std::string, std::string> string(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(missing(key));
    if (!value->is_string())
      return std::unexpected(invalid_args(command_, key, "expected a string"));
    return value->get<std::string>();
  }

  // Absent or null gives an empty optional, but a value of the wrong type is still an error rather
  // than being ignored.
  std::expected<std::optional<std::string>, std::string> optional_string(
      std::string_view key) const {
    if (find(key) == nullptr) return std::optional<std::string>();
    return string(key);
  }

  std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(missing(key));
    // In JSON parsed from text, 7 is stored as unsigned, -1 as signed and 7.0 as a float, so only
    // the first passes.
    if (!value->is_number_unsigned()) {
      return std::unexpected(invalid_args(command_, key, "expected a non-negative integer"));
    }
    return value->get<std::uint64_t>();
  }

  std::expected<std::vector<std::string>, std::string> strings(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(missing(key));
    if (!value->is_array()) return std::unexpected(invalid_args(command_, key, "expected a list"));
    std::vector<std::string> out;
    for (const auto& item : *value) {
      // One wrong item fails the whole list; no partial list is returned.
      if (!item.is_string()) {
        return std::unexpected(invalid_args(command_, key, "expected a list of strings"));
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // For values that are passed on without a type check: a missing key becomes JSON null instead of
  // an error.
  Json value_or_null(std::string_view key) const {
    const Json* value = find(key);
    return value == nullptr ? Json() : *value;
  }

 private:
  std::string missing(std::string_view key) const {
    return invalid_args(
        command_, key,
        "command " + std::string(command_) + " missing required key " + std::string(key));
  }

  // Both members borrow. The command text and the body must outlive this object and stay unchanged
  // meanwhile, which holds in answer_framework_command, where the call owns both.
  std::string_view command_;
  const Json* body_ = nullptr;
};

// Indent -1 writes everything on one line. The replace handler puts U+FFFD in place of invalid
// UTF-8, where the default handler would throw, for example on a window title with broken bytes.
void answer_json(const Invoke& call, const Json& value) {
  call.responder.resolve(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

template <class T>
void answer(const Invoke& call, const std::expected<T, std::string>& result) {
  if (result) {
    answer_json(call, *result);
  } else {
    call.responder.reject(result.error());
  }
}

// --- plugin:event| -------------------------------------------------------------------------

std::expected<Json, std::string> event_command(Core& core, const Invoke& call,
                                               std::string_view name, const Args& args) {
  // All four event commands need a valid event name, so it is checked before they are told apart.
  // The caller lets in just these four names, and the code after the last test relies on that:
  // what is left is emit_to.
  auto event = args.string("event");
  if (!event) return std::unexpected(event.error());
  if (!is_valid_event_name(*event)) {
    return std::unexpected(invalid_args(name, "event", "invalid event name `" + *event + "`"));
  }
  // Listeners belong to the window the call came from; the label is taken from the call itself,
  // not from an argument that the page could set.
  const std::string& window = call.webview.window_label;
  if (name == "listen") {
    auto handler = args.unsigned_integer("handler");
    if (!handler) return std::unexpected(handler.error());
    return core.listen(window, *event, *handler, args.value_or_null("target"));
  }
  if (name == "unlisten") {
    auto id = args.unsigned_integer("eventId");
    if (!id) return std::unexpected(id.error());
    core.unlisten(window, *event, *id);
    return Json();
  }
  if (name == "emit") {
    auto sent = core.emit(*event, args.value_or_null("payload"));
    if (!sent) return std::unexpected(sent.error().message);
    return Json();
  }
  // emit_to: a target is a window label, or an object naming one.
  const Json* target = args.find("target");
  // Both "main" and {"label": "main"} give the label main. A missing target, a number, or an
  // object whose label is absent or not a string leaves this empty and ends in the error below.
  std::optional<std::string> label;
  if (target != nullptr && target->is_string()) label = target->get<std::string>();
  if (target != nullptr && target->is_object()) {
    if (auto it = target->find("label"); it != target->end() && it->is_string()) {
      label = it->get<std::string>();
    }
  }
  if (!label) return std::unexpected(invalid_args(name, "target", "expected a window label"));
  auto sent = core.emit_to(*label, *event, args.value_or_null("payload"));
  if (!sent) return std::unexpected(sent.error().message);
  return Json();
}

// --- plugin:app| ---------------------------------------------------------------------------

std::optional<Json> app_command(const Core& core, std::string_view name) {
  const Context& context = core.context();
  if (name == "version") return support::to_string(context.package_info.version);
  if (name == "name") return context.package_info.name;
  if (name == "identifier") return context.config.identifier;
  if (name == "framework_version") return std::string(kVersion);
  return std::nullopt;
}

// --- plugin:window| ------------------------------------------------------------------------

Json to_json(PhysicalPosition p) {
  return {{"x", p.x}, {"y", p.y}};
}
Json to_json(PhysicalSize s) {
  return {{"width", s.width}, {"height", s.height}};
}
Json to_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", to_json(m.position)},
          {"size", to_json(m.size)},
          {"workArea",
           {{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}}},
          {"scaleFactor", m.scale_factor}};
}
// No monitor is a valid answer and reaches the page as null, not as an error.
Json to_json(const std::optional<Monitor>& m) {
  return m ? to_json(*m) : Json();
}
Json to_json(const std::vector<Monitor>& monitors) {
  Json out = Json::array();
  for (const auto& m : monitors) out.push_back(to_json(m));
  return out;
}
// The fallback for values that Json can take directly. Positions, sizes and monitors go to the
// overloads above, since a non-template function is preferred when both match equally well.
template <class T>
Json to_json(const T& value) {
  return Json(value);
}

// Joins a backend result to the page's form: the error keeps just its message, the value goes
// through to_json. An overload for a further type belongs above this template; declared below, it
// would be missed by ordinary lookup and the fallback would be tried instead.
template <class T>
std::expected<Json, std::string> as_json(std::expected<T, Error> result) {
  if (!result) return std::unexpected(result.error().message);
  return to_json(*result);
}

// The result has two layers. An empty optional means that the name is unknown here, while an inner
// error means that the command is known but the backend failed; the caller rejects the two with
// different texts.
std::optional<std::expected<Json, std::string>> window_command(Backend& backend,
                                                               const std::string& label,
                                                               std::string_view name) {
  if (name == "title") return as_json(backend.title(label));
  if (name == "inner_size") return as_json(backend.inner_size(label));
  if (name == "outer_size") return as_json(backend.outer_size(label));
  if (name == "inner_position") return as_json(backend.inner_position(label));
  if (name == "outer_position") return as_json(backend.outer_position(label));
  if (name == "scale_factor") return as_json(backend.scale_factor(label));
  if (name == "current_monitor") return as_json(backend.current_monitor(label));
  if (name == "primary_monitor") return as_json(backend.primary_monitor(label));
  if (name == "available_monitors") return as_json(backend.available_monitors(label));
  if (name == "is_maximized") return as_json(backend.flag(label, WindowFlag::maximized));
  if (name == "is_minimized") return as_json(backend.flag(label, WindowFlag::minimized));
  if (name == "is_visible") return as_json(backend.flag(label, WindowFlag::visible));
  if (name == "is_focused") return as_json(backend.flag(label, WindowFlag::focused));
  if (name == "is_fullscreen") return as_json(backend.is_fullscreen(label));
  // The present state picks the action: a maximized window is unmaximized, any other is maximized.
  // If the state cannot be read, the command ends before it changes anything.
  if (name == "internal_toggle_maximize") {
    auto maximized = backend.flag(label, WindowFlag::maximized);
    if (!maximized) return std::unexpected(maximized.error().message);
    auto done = backend.act(label, *maximized ? WindowAction::unmaximize : WindowAction::maximize);
    if (!done) return std::unexpected(done.error().message);
    return Json();
  }
  return std::nullopt;
}

// --- plugin:path| (POSIX paths, strings only: nothing touches the file system) ---------------
// Pages see '/' paths on every system, so these are string operations, never the system's own
// path type (which splits at '\\' too on Windows).

// Without the trailing slashes that name no component, keeping a lone root.
std::string trim_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/a/b//" gives "/a/b" and "///" gives "/". The size test also keeps back() from being called
  // on an empty string.
  return path;
}

// Lexically normal: no empty or "." components, each "name/.." gone, ".." above the root dropped,
// no trailing slash; "." for nothing.
std::string normalized(std::string_view path) {
  // "/a/./b/../../../c" keeps a, skips ".", keeps b, then drops b and a for the first two "..",
  // ignores the third because the path is absolute, and gives "/c". The relative "../x/../.."
  // gives "../..".
  const bool absolute = path.starts_with('/');
  // Works as a stack of views into the caller's text, so nothing is copied until the result is put
  // together.
  std::vector<std::string_view> kept;
  while (!path.empty()) {
    const auto slash = path.find('/');
    // For the last part slash is npos, and substr then takes all that is left.
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that was kept stands for a folder above the start and has no name to cancel, so
      // another ".." must be added to it and not remove it.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

// Appends like a path push: an absolute part starts over.
std::string joined(const std::vector<std::string>& parts, std::string start = {}) {
  // {"a", "/b", "c"} gives "/b/c", since "/b" replaces what was gathered so far. A start of "/"
  // with "x" first makes "//x"; the doubled slash is left for normalized to remove.
  std::string out = std::move(start);
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (part.starts_with('/') || out.empty()) {
      out = part;
    } else {
      out += '/';
      out += part;
    }
  }
  return normalized(out);
}

// The last component of a path without trailing slashes ("" for the root).
std::string_view last_component(std::string_view trimmed) {
  // Callers trim first: "a/b" gives "b", but an untrimmed "a/b/" would give an empty name.
  const auto slash = trimmed.rfind('/');
  return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// What comes before the last component, without its slashes; the root stays "/".
std::string parent_of(std::string_view trimmed) {
  const auto slash = trimmed.rfind('/');
  // A bare name such as "a" has no folder part, so dirname answers an empty string for it and not
  // an error.
  if (slash == std::string_view::npos) return {};
  // "/a//b" is cut to "/a/" and then to "/a". For "/a" nothing is left, which means that the
  // parent is the root.
  std::string_view parent = trimmed.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? "/" : std::string(parent);
}

// The extension of the last component with its dot; none for "." and "..", nor for a name whose
// only dot leads it.
std::string_view extension_of(std::string_view name) {
  // "x.tar.gz" gives ".gz" and ".profile" gives nothing. A name ending in a dot, such as "a.",
  // gives "." alone, which extname treats as no extension.
  if (name == "." || name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

// As in window_command, an empty optional means an unknown name, and an inner error is a known
// command's failure. Writing Result(...) makes the inner layer explicit, so that an error is not
// mistaken for the empty case.
std::optional<std::expected<Json, std::string>> path_command(std::string_view name,
                                                             const Args& args) {
  using Result = std::expected<Json, std::string>;
  if (name == "join" || name == "resolve") {
    auto parts = args.strings("paths");
    if (!parts) return Result(std::unexpected(parts.error()));
    if (name == "join") return Result(joined(*parts));
    // The error_code overload reports an unreadable working folder as a value, so it becomes a
    // rejection and not an exception.
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return Result(std::unexpected("the current folder is unknown: " + ec.message()));
    // resolve is join with the working folder as its start; a part that begins with "/" discards
    // that start.
    return Result(joined(*parts, support::utf8_from_path(cwd)));
  }
  auto path = args.string("path");
  if (!path) return Result(std::unexpected(path.error()));
  if (name == "normalize") return Result(normalized(*path));
  if (name == "is_absolute") return Result(path->starts_with('/'));
  const std::string trimmed = trim_trailing_slashes(*path);
  if (name == "dirname") {
    if (trimmed.empty() || trimmed == "/") {
      return Result(std::unexpected("path `" + *path + "` has no parent folder"));
    }
    return Result(parent_of(trimmed));
  }
  if (name == "basename") {
    // A copy, because the suffix may be cut off it below.
    std::string base(last_component(trimmed));
    if (trimmed.empty() || trimmed == "/" || base.empty()) {
      return Result(std::unexpected("path `" + *path + "` has no last component"));
    }
    auto ext = args.optional_string("ext");
    if (!ext) return Result(std::unexpected(ext.error()));
    // The suffix is cut just when something remains: "a.txt" with ".txt" gives "a", but ".txt"
    // with ".txt" stays whole. It is compared as given, so "txt" without its dot turns "a.txt"
    // into "a.".
    if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext)) {
      base.resize(base.size() - (*ext)->size());
    }
    return Result(base);
  }
  if (name == "extname") {
    const std::string ext(extension_of(last_component(trimmed)));
    if (ext.size() <= 1) return Result(std::unexpected("path `" + *path + "` has no extension"));
    return Result(ext.substr(1));
  }
  return std::nullopt;
}

}  // namespace

// Splits a command such as "plugin:event|listen" at its first bar into group and name, then passes
// it to the group's function. Each way through settles the responder once: a group that knows the
// name answers and returns, and one that does not falls through to the rejection at the end.
void answer_framework_command(Core& core, Invoke& call) {
  const std::string_view command = call.command;
  const auto bar = command.find('|');
  // Without a bar both parts are empty, so no group matches and the last line rejects the call.
  const std::string_view plugin =
      bar == std::string_view::npos ? std::string_view() : command.substr(0, bar);
  const std::string_view name =
      bar == std::string_view::npos ? std::string_view() : command.substr(bar + 1);
  const Args args(call.body, name);

  // The names are tested here because event_command has no result for an unknown name and would
  // take it for emit_to.
  if (plugin == "plugin:event" &&
      (name == "listen" || name == "unlisten" || name == "emit" || name == "emit_to")) {
    answer(call, event_command(core, call, name, args));
    return;
  }
  if (plugin == "plugin:app") {
    if (auto value = app_command(core, name)) {
      answer_json(call, *value);
      return;
    }
  }
  if (plugin == "plugin:window") {
    auto label = args.optional_string("label");
    if (!label) {
      call.responder.reject(label.error());
      return;
    }
    // A page that gives no label asks about its own window.
    const std::string target = label->value_or(call.webview.window_label);
    if (auto result = window_command(*core.backend(), target, name)) {
      answer(call, *result);
      return;
    }
  }
  if (plugin == "plugin:path") {
    if (auto result = path_command(name, args)) {
      answer(call, *result);
      return;
    }
  }
  call.responder.reject(std::string(command) + " is not supported by this build");
}

}  // namespace framework::detail
