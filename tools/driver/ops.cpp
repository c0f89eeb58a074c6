// The driver's ops, one member each; `Driver::handle` finds them in its table.
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "support/environment.hpp"
#include "tools/driver/driver.hpp"
#include "tools/driver/request.hpp"

namespace driver {
namespace {

// Ten years of virtual time in all: far from the 64-bit nanosecond clocks' limits.
constexpr std::int64_t kMaxAdvanceNs = std::int64_t{10} * 365 * 24 * 3600 * 1'000'000'000;

}  // namespace

// An absent `value` is refused, while `"value": null` removes the variable and a string sets it.
// The name is checked before either change, so a refused request leaves the environment as it was.
Driver::Result Driver::op_setenv(const Json& request) {
  auto name = required_string(request, "name");
  if (!name) return std::unexpected(name.error());
  // An equals sign ends the name in an environment entry and a NUL ends the whole string. A name
  // such as `A=B` would therefore reach the system as something other than what was asked for.
  if (name->empty() || name->find('=') != std::string::npos ||
      name->find('\0') != std::string::npos) {
    return std::unexpected("invalid environment variable name `" + *name + "`");
  }
  // `find` gives a null pointer just for an absent member; a JSON null comes back as a real
  // pointer. The two tests below rely on that difference, so they can't be merged.
  const Json* value = find(request, "value");
  if (value == nullptr) return std::unexpected(std::string("missing `value`"));
  if (value->is_null()) {
    support::unset_env(*name);
    return Out::object();
  }
  if (!value->is_string()) {
    return std::unexpected(wrong_type("value", "a string or null", *value));
  }
  const auto& text = value->get_ref<const std::string&>();
  // JSON text can carry a NUL as an escape, but environment values are C strings, so everything
  // after it would be lost without a word.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(std::string("an environment value cannot hold a NUL character"));
  }
  support::set_env(*name, text);
  return Out::object();
}

Driver::Result Driver::op_start(const Json&) {
  // Read before `ensure_started`, since afterwards a first start and a repeated one would look the
  // same. A repeated start is not an error; it answers `alreadyRunning` as true.
  const bool running = application_ != nullptr;
  if (auto started = ensure_started(); !started) return std::unexpected(started.error());
  return Out{{"alreadyRunning", running}};
}

// A load that the window's handler turned down still counts as a successful op, with `cancelled`
// true. Other load errors fail the request with the simulator's message. The `url` in the answer
// is read from the window afterwards, so it can differ from the requested one.
Driver::Result Driver::op_load(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto url = required_string(request, "url");
  if (!url) return std::unexpected(url.error());
  auto loaded = sim_.load_page(*window, *url);
  bool cancelled = false;
  // Cancellation is recognised by the end of the message alone. If the simulator's wording
  // changes, cancelled loads turn into failed requests, so the two texts must be changed together.
  if (!loaded) {
    // The simulator's only way of telling that the window's handler said no.
    if (!loaded.error().message.ends_with(" was cancelled")) {
      return std::unexpected(loaded.error().message);
    }
    cancelled = true;
  }
  sim_.settle();
  Out result = Out::object();
  // Looked up after `settle`, because what runs during the load may close the window. A window
  // that is unknown or destroyed by now gives a null `url` instead of an error.
  const auto state = sim_.window(*window);
  result["url"] = state && !state->destroyed ? Out(state->url) : Out(nullptr);
  result["cancelled"] = cancelled;
  return result;
}

// The page is found from the window's label first, as `push_state` works on a page and not on a
// label. The answer reads the URL back from the simulator and doesn't echo the request.
Driver::Result Driver::op_push_state(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto url = required_string(request, "url");
  if (!url) return std::unexpected(url.error());
  auto page = page_of(*window);
  if (!page) return std::unexpected(std::string("window not found"));
  if (auto moved = sim_.push_state(*page, *url); !moved) {
    return std::unexpected(moved.error().message);
  }
  return Out{{"url", *sim_.page_url(*page)}};
}

// Unlike `op_push_state`, this makes no `page_of` lookup: `place_page` takes the label itself and
// returns the page, which is then used to read the URL back. An unsuitable label is therefore
// reported in the simulator's own words.
Driver::Result Driver::op_place(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto url = required_string(request, "url");
  if (!url) return std::unexpected(url.error());
  auto placed = sim_.place_page(*window, *url);
  if (!placed) return std::unexpected(placed.error().message);
  return Out{{"url", *sim_.page_url(*placed)}};
}

// With nothing opened the answer holds an empty array, so a caller can read `urls` without testing
// for it.
Driver::Result Driver::op_opened(const Json&) {
  Out urls = Out::array();
  for (auto& url : sim_.opened_urls()) urls.push_back(std::move(url));
  return Out{{"urls", std::move(urls)}};
}

// Sides left out count as 0 and do not keep an earlier value: `{"left": 8}` passes on 8, 0, 0, 0.
// The frame is handed over after all four sides have passed, so a bad side changes nothing.
// Whether the window exists is not tested here.
Driver::Result Driver::op_frame(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  framework::headless::WindowFrame frame;
  // Each name is paired with the address of its field, so one loop body reads and stores all four
  // sides. A new side needs just another pair.
  for (auto [name, side] : {std::pair{"left", &frame.left}, std::pair{"top", &frame.top},
                            std::pair{"right", &frame.right}, std::pair{"bottom", &frame.bottom}}) {
    // The limit of 10,000 also makes the narrowing to 32 bits below lossless.
    auto pixels = whole_number(request, name, 10'000, 0);
    if (!pixels) return std::unexpected(pixels.error());
    *side = static_cast<std::uint32_t>(*pixels);
  }
  sim_.set_frame(std::move(*window), frame);
  return Out::object();
}

// The whole list is checked before `set_monitors` runs, so one bad item leaves the earlier
// monitors in place. Names come from the position in the array, `headless-0` first, so reordering
// the items renames them.
Driver::Result Driver::op_monitors(const Json& request) {
  const Json* given = find(request, "monitors");
  if (given == nullptr) return std::unexpected(std::string("missing `monitors`"));
  if (!given->is_array()) return std::unexpected(wrong_type("monitors", "an array", *given));
  std::vector<framework::Monitor> monitors;
  for (std::size_t i = 0; i < given->size(); ++i) {
    const Json& item = (*given)[i];
    const std::string where = "`monitors` item " + std::to_string(i) + ": ";
    // This message carries its own item number because `wrong_type` puts its name in backquotes;
    // the later refusals put `where` in front instead.
    if (!item.is_object()) {
      return std::unexpected(wrong_type("monitors item " + std::to_string(i), "an object", item));
    }
    auto bounds = rectangle(item, "bounds");
    if (!bounds) return std::unexpected(where + bounds.error());
    // Without a `workArea` the full bounds are used, as on a monitor with no taskbar. A `workArea`
    // that is present but malformed, null included, is refused and does not fall back.
    auto work_area = find(item, "workArea") != nullptr ? rectangle(item, "workArea") : bounds;
    if (!work_area) return std::unexpected(where + work_area.error());
    double scale = 1;
    if (const Json* factor = find(item, "scale")) {
      // The type test must come first, as reading a string or an object as a double throws. The
      // range leaves out 0 and includes 16, so 1.5 passes while 0 and 16.5 are refused.
      if (!factor->is_number() || !(factor->get<double>() > 0) || factor->get<double>() > 16) {
        return std::unexpected(where +
                               wrong_type("scale", "a number above 0, at most 16", *factor));
      }
      scale = factor->get<double>();
    }
    monitors.push_back({.name = "headless-" + std::to_string(i),
                        .position = bounds->first,
                        .size = bounds->second,
                        .work_area_position = work_area->first,
                        .work_area_size = work_area->second,
                        .scale_factor = scale});
  }
  sim_.set_monitors(std::move(monitors));
  return Out::object();
}

// Two kinds of failure are kept apart. If the call cannot be made, the op fails; if the command
// runs and rejects, the op succeeds with `resolved` false and the reason in `value`.
Driver::Result Driver::op_invoke(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto command = required_string(request, "command");
  if (!command) return std::unexpected(command.error());
  const Json* args = find(request, "args");
  const Json* bytes = find(request, "bytes");
  if (args != nullptr && bytes != nullptr) {
    return std::unexpected(std::string("give `args` or `bytes`, not both"));
  }
  // With neither member given, the command receives an empty object. `args` may be JSON of any
  // kind, as it is passed on unchecked, while `bytes` must pass `byte_array` and travels as raw
  // bytes.
  framework::InvokeBody body = Json::object();
  if (bytes != nullptr) {
    auto raw = byte_array(*bytes);
    if (!raw) return std::unexpected(raw.error());
    body = std::move(*raw);
  } else if (args != nullptr) {
    body = *args;
  }
  // Looked up after the body is built, so a malformed request is reported as such even when the
  // window is missing too.
  auto page = page_of(*window);
  if (!page) return std::unexpected(std::string("window not found"));
  auto answer = sim_.invoke(*page, *command, std::move(body));
  if (!answer) return std::unexpected(answer.error().message);
  Out result = Out::object();
  result["answer"] = Out{{"resolved", answer->ok}, {"value", answer_value(answer->json)}};
  return result;
}

// Besides answering, this notes in `listened_` how many events the answer covered, for example the
// page's id and 5 after five events. The page id is stored with the count because a count means
// nothing for another page. A window without an entry there gets none.
Driver::Result Driver::op_events(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto page = page_of(*window);
  if (!page) return std::unexpected(std::string("window not found"));
  // One copy serves both the count and the answer, so the two always agree.
  const auto all = sim_.events(*page);
  for (auto& entry : listened_) {
    if (entry.first == *window) entry.second = {page->id, all.size()};
  }
  return Out{{"events", event_records(all)}};
}

// Subscribes the way a page does, by invoking the event plugin's `listen` command. In contrast to
// `op_invoke`, a rejection here fails the op. The returned `eventId` and `handler` are also the
// member names in event records, which lets a caller match events to this call.
Driver::Result Driver::op_listen(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto event = required_string(request, "event");
  if (!event) return std::unexpected(event.error());
  auto page = page_of(*window);
  if (!page) return std::unexpected(std::string("window not found"));
  // Done before the invoke, so this step has already run when the listen call is refused.
  record_listener(*window);
  // The number is used up even if the call fails, so a later listener never gets the same one from
  // this counter.
  const std::uint64_t handler = next_handler_++;
  // The double braces around `kind` matter: they make an object with one member, while single
  // braces would make an array of two strings.
  Json args = {{"event", *event}, {"target", {{"kind", "Any"}}}, {"handler", handler}};
  auto answer = sim_.invoke(*page, "plugin:event|listen", std::move(args));
  if (!answer) return std::unexpected(answer.error().message);
  Out value = answer_value(answer->json);
  if (!answer->ok) return std::unexpected(rejection_text(value));
  Out result = Out::object();
  result["eventId"] = std::move(value);
  result["handler"] = handler;
  return result;
}

// The simulator may still hold the state of a destroyed window, so that flag is tested as well;
// both cases read as not found.
Driver::Result Driver::op_window(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto state = sim_.window(*window);
  if (!state || state->destroyed) return std::unexpected(std::string("window not found"));
  return Out{{"window", window_record(*state)}};
}

// The labels come from the program's own handle and not from the simulator, so `application_` must
// be set before this runs.
Driver::Result Driver::op_windows(const Json&) {
  Out labels = Out::array();
  for (const auto& window : application_->handle().windows()) labels.push_back(window.label());
  return Out{{"windows", std::move(labels)}};
}

// This is a request that the program may decline, so the page is looked up again afterwards:
// `closed` is false while it still exists. The first lookup keeps a window that was never there
// from being reported as closed.
Driver::Result Driver::op_close(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  if (!page_of(*window)) return std::unexpected(std::string("window not found"));
  sim_.request_close(*window);
  return Out{{"closed", !page_of(*window).has_value()}};
}

Driver::Result Driver::op_menu(const Json& request) {
  // The item may be named by `menuId`, so that the request keeps its own `id` for matching.
  auto id = required_string(request, find(request, "menuId") != nullptr ? "menuId" : "id");
  // Presence alone decides which member is read. A `menuId` of the wrong type is refused and does
  // not fall back to `id`; with neither given, the message names `id`.
  if (!id) return std::unexpected(id.error());
  sim_.click_menu(std::move(*id));
  return Out::object();
}

Driver::Result Driver::op_tray(const Json& request) {
  using Event = framework::TrayIconEvent;
  static constexpr std::array<std::pair<std::string_view, Event::Kind>, 5> kKinds = {{
      {"Click", Event::Kind::click},
      {"DoubleClick", Event::Kind::double_click},
      {"Enter", Event::Kind::enter},
      {"Move", Event::Kind::move},
      {"Leave", Event::Kind::leave},
  }};
  static constexpr std::array<std::pair<std::string_view, Event::Button>, 3> kButtons = {{
      {"Left", Event::Button::left},
      {"Right", Event::Button::right},
      {"Middle", Event::Button::middle},
  }};
  static constexpr std::array<std::pair<std::string_view, Event::ButtonState>, 2> kStates = {{
      {"Up", Event::ButtonState::up},
      {"Down", Event::ButtonState::down},
  }};
  // The empty fallback makes `kind` required, whereas the two below have defaults: `{"kind":
  // "Click"}` alone means the left button, released. Spelling is loose, as `named_choice` folds
  // both sides, so `double-click` and `DOUBLE_CLICK` both match `DoubleClick`.
  auto kind = named_choice(request, "kind", kKinds, std::optional<Event::Kind>());
  if (!kind) return std::unexpected(kind.error());
  auto button = named_choice(request, "button", kButtons, std::optional(Event::Button::left));
  if (!button) return std::unexpected(button.error());
  auto state = named_choice(request, "buttonState", kStates, std::optional(Event::ButtonState::up));
  if (!state) return std::unexpected(state.error());
  sim_.tray_event(Event{.kind = *kind, .button = *button, .button_state = *state});
  return Out::object();
}

// Both members are optional: no `args` gives an empty list and no `cwd` an empty string.
// Everything is checked before the simulator is told, so a bad item starts nothing.
Driver::Result Driver::op_second_instance(const Json& request) {
  std::vector<std::string> args;
  if (const Json* given = find(request, "args")) {
    if (!given->is_array()) return std::unexpected(wrong_type("args", "an array", *given));
    for (std::size_t i = 0; i < given->size(); ++i) {
      const Json& item = (*given)[i];
      if (!item.is_string()) {
        return std::unexpected(wrong_type("args item " + std::to_string(i), "a string", item));
      }
      args.push_back(item.get<std::string>());
    }
  }
  auto cwd = optional_string(request, "cwd", "");
  if (!cwd) return std::unexpected(cwd.error());
  sim_.second_instance(std::move(args), std::move(*cwd));
  return Out::object();
}

// Moves the virtual clock, so it is refused on the real one. Fractions of a millisecond are
// allowed: 0.5 becomes 500,000 ns. The ten-year limit holds for the sum of all steps, not for each
// one.
Driver::Result Driver::op_advance(const Json& request) {
  if (options_.real_clock) {
    return std::unexpected(std::string("the driver runs on the real clock (--real-clock)"));
  }
  const Json* ms = find(request, "ms");
  if (ms == nullptr) return std::unexpected(std::string("missing `ms`"));
  if (!ms->is_number() || ms->get<double>() < 0) {
    return std::unexpected(wrong_type("ms", "a number of milliseconds, 0 or more", *ms));
  }
  const double ns = std::round(ms->get<double>() * 1e6);
  // Compared as doubles before the cast, because converting a double too large for 64 bits is
  // undefined. Written as a negated test so that a NaN would be refused too. Once the full
  // 315,360,000,000 ms are used up, just a step of 0 passes.
  if (!(ns <= static_cast<double>(kMaxAdvanceNs - advanced_ns_))) {
    return std::unexpected(std::string("virtual time may move on by ten years at most in all"));
  }
  const auto step = static_cast<std::int64_t>(ns);
  if (auto moved = sim_.advance(std::chrono::nanoseconds(step)); !moved) {
    return std::unexpected(moved.error().message);
  }
  // Added after the simulator accepted the step, so a refused one does not use up the allowance.
  advanced_ns_ += step;
  return Out::object();
}

Driver::Result Driver::op_sleeping(const Json&) {
  return Out{{"sleeping", sim_.sleeping_tasks()}};
}

// All three members are required. The window's label is passed on without a lookup here, so this
// op gives no error for an unknown one.
Driver::Result Driver::op_fault(const Json& request) {
  auto operation = required_string(request, "operation");
  if (!operation) return std::unexpected(operation.error());
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto message = required_string(request, "message");
  if (!message) return std::unexpected(message.error());
  sim_.inject_fault(std::move(*operation), std::move(*window), std::move(*message));
  return Out::object();
}

Driver::Result Driver::op_clear_faults(const Json&) {
  sim_.clear_faults();
  return Out::object();
}

// Each record's `dialog` number is what `op_answer_dialog` expects, and its `open` member tells
// whether that dialog is still waiting.
Driver::Result Driver::op_dialogs(const Json&) {
  Out dialogs = Out::array();
  for (const auto& state : sim_.dialogs()) dialogs.push_back(dialog_record(state));
  return Out{{"dialogs", std::move(dialogs)}};
}

Driver::Result Driver::op_answer_dialog(const Json& request) {
  using End = framework::headless::DialogEnd;
  static constexpr std::array<std::pair<std::string_view, End>, 4> kAnswers = {{
      {"Ok", End::ok},
      {"Cancel", End::cancel},
      {"Close", End::close},
      {"None", End::no_answer},
  }};
  const Json* dialog = find(request, "dialog");
  if (dialog == nullptr) return std::unexpected(std::string("missing `dialog`"));
  // The parser stores whole numbers from 0 up as unsigned, so -1, 2.0 and "2" are all refused
  // before the value is read.
  if (!dialog->is_number_unsigned()) {
    return std::unexpected(wrong_type("dialog", "a dialog's number", *dialog));
  }
  auto answer = named_choice(request, "answer", kAnswers, std::optional<End>());
  if (!answer) return std::unexpected(answer.error());
  // Tested after the members, so a malformed request gets its own message even before the start.
  if (!application_) return std::unexpected(std::string("the program has not started"));
  if (auto ended = sim_.end_dialog(dialog->get<std::uint64_t>(), *answer); !ended) {
    return std::unexpected(ended.error().message);
  }
  return Out::object();
}

Driver::Result Driver::op_call_log(const Json&) {
  Out calls = Out::array();
  for (auto& line : sim_.call_log()) calls.push_back(std::move(line));
  return Out{{"calls", std::move(calls)}};
}

Driver::Result Driver::op_clear_call_log(const Json&) {
  sim_.clear_call_log();
  return Out::object();
}

// Nothing is stopped here. The code is stored and answered, and `main` writes a reply's lines
// before returning its exit code. The code is 0 when the program has not started or has set no
// exit code.
Driver::Result Driver::op_quit(const Json&) {
  const int code = application_ ? application_->exit_code().value_or(0) : 0;
  quit_code_ = code;
  return Out{{"exitCode", code}};
}

}  // namespace driver
