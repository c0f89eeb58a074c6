// The headless driver's protocol: request parsing, the ops, and the ending rules (quit, a failed
// start, an exit the program asks for).
#include "tools/driver/driver.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "context/app_context.hpp"
#include "shell/app_builder.hpp"
#include "support/environment.hpp"

namespace driver {

std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments) {
  Options options;
  for (std::string_view argument : arguments) {
    if (argument == "--real-clock") {
      options.real_clock = true;
    } else if (argument.starts_with("-")) {
      return std::unexpected("unknown option `" + std::string(argument) + "`");
    } else {
      return std::unexpected("unexpected argument `" + std::string(argument) + "`");
    }
  }
  return options;
}

bool read_line(std::istream& in, std::string& line, std::size_t keep) {
  using Traits = std::char_traits<char>;
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return false;
  bool any = false;
  for (;;) {
    const Traits::int_type c = buffer->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) return any;
    any = true;
    if (Traits::to_char_type(c) == '\n') return true;
    if (line.size() < keep) line.push_back(Traits::to_char_type(c));
  }
}

namespace {

using Json = support::Json;
using Out = support::OrderedJson;

// The program builds its context on a thread with this stack; the driver does the same so that
// both run the same code under the same limits.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Ten years of virtual time in all: far from the 64-bit nanosecond clocks' limits.
constexpr std::int64_t kMaxAdvanceNs = std::int64_t{10} * 365 * 24 * 3600 * 1'000'000'000;

std::expected<framework::Context, std::string> create_context() {
  struct Job {
    std::optional<std::expected<framework::Context, std::string>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        static_cast<Job*>(argument)->result = context::create_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                           std::strerror(created));
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

std::string dump(const Out& value) {
  return value.dump(-1, ' ', false, Out::error_handler_t::replace);
}

// --- Reading request members ----------------------------------------------------------------

using Field = std::expected<const Json*, std::string>;

const Json* find(const Json& request, std::string_view name) {
  auto it = request.find(std::string(name));
  return it == request.end() ? nullptr : &*it;
}

std::string wrong_type(std::string_view name, std::string_view wanted, const Json& value) {
  return "`" + std::string(name) + "` must be " + std::string(wanted) + ", not " +
         support::describe_value(value);
}

std::expected<std::string, std::string> required_string(const Json& request,
                                                        std::string_view name) {
  const Json* value = find(request, name);
  if (value == nullptr) return std::unexpected("missing `" + std::string(name) + "`");
  if (!value->is_string()) return std::unexpected(wrong_type(name, "a string", *value));
  return value->get<std::string>();
}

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
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) {
    return std::unexpected(
        wrong_type(name, "a whole number from 0 to " + std::to_string(max), *value));
  }
  return value->get<std::uint64_t>();
}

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
  if (!value->is_object()) return std::unexpected(wrong_type(name, "an object", *value));
  auto x = coordinate(*value, "x");
  if (!x) return std::unexpected(std::string(name) + ": " + x.error());
  auto y = coordinate(*value, "y");
  if (!y) return std::unexpected(std::string(name) + ": " + y.error());
  auto width = whole_number(*value, "width", 1'000'000, std::nullopt);
  if (!width) return std::unexpected(std::string(name) + ": " + width.error());
  auto height = whole_number(*value, "height", 1'000'000, std::nullopt);
  if (!height) return std::unexpected(std::string(name) + ": " + height.error());
  return std::pair{framework::PhysicalPosition{*x, *y},
                   framework::PhysicalSize{static_cast<std::uint32_t>(*width),
                                           static_cast<std::uint32_t>(*height)}};
}

// Names as pages spell them ("DoubleClick", "Left", "Up") or in snake or kebab case.
std::string folded(std::string_view text) {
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
std::string rejection_text(const Out& reason) {
  return reason.is_string() ? reason.get<std::string>() : dump(reason);
}

Out answer_value(const std::string& json_text) {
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
  record["buttons"] = state.buttons == framework::MessageButtons::ok_cancel ? "OkCancel" : "Ok";
  record["kind"] = state.kind == MessageKind::warning ? "Warning"
                   : state.kind == MessageKind::error ? "Error"
                                                      : "Info";
  record["open"] = state.open;
  return record;
}

}  // namespace

// --- The driver ------------------------------------------------------------------------------

struct Driver::Op {
  std::string_view name;
  bool needs_app;  // the first op that needs the program starts it
  Result (Driver::*run)(const Json& request);
};

namespace {

framework::headless::Options simulator_options(const Options& options) {
  framework::headless::Options simulated;
  simulated.virtual_time = !options.real_clock;
  return simulated;
}

}  // namespace

Driver::Driver(Options options) : options_(options), sim_(simulator_options(options_)) {}

Driver::~Driver() {
  stop();
}

void Driver::stop() {
  // The application goes first: its workers may still reach the simulator.
  application_.reset();
  ended_ = true;
}

int Driver::finish() {
  if (ended_) return end_code_;
  end_code_ = application_ ? application_->exit_code().value_or(0) : 0;
  stop();
  return end_code_;
}

Reply Driver::handle(std::string_view line) {
  static constexpr std::array kOps = {
      Op{"setenv", false, &Driver::op_setenv},
      Op{"start", false, &Driver::op_start},
      Op{"load", true, &Driver::op_load},
      Op{"push-state", true, &Driver::op_push_state},
      Op{"place", true, &Driver::op_place},
      Op{"opened", false, &Driver::op_opened},
      Op{"frame", false, &Driver::op_frame},
      Op{"monitors", false, &Driver::op_monitors},
      Op{"invoke", true, &Driver::op_invoke},
      Op{"events", true, &Driver::op_events},
      Op{"listen", true, &Driver::op_listen},
      Op{"window", true, &Driver::op_window},
      Op{"windows", true, &Driver::op_windows},
      Op{"close", true, &Driver::op_close},
      Op{"menu", true, &Driver::op_menu},
      Op{"tray", true, &Driver::op_tray},
      Op{"second-instance", true, &Driver::op_second_instance},
      Op{"advance", true, &Driver::op_advance},
      Op{"sleeping", true, &Driver::op_sleeping},
      Op{"fault", false, &Driver::op_fault},
      Op{"clear-faults", false, &Driver::op_clear_faults},
      Op{"dialogs", false, &Driver::op_dialogs},
      Op{"answer-dialog", false, &Driver::op_answer_dialog},
      Op{"call-log", false, &Driver::op_call_log},
      Op{"clear-call-log", false, &Driver::op_clear_call_log},
      Op{"quit", false, &Driver::op_quit},
  };

  Reply reply;
  Out id = nullptr;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const Result result = [&]() -> Result {
    if (line.size() > kMaxRequestBytes) {
      return std::unexpected("request line longer than " + std::to_string(kMaxRequestBytes) +
                             " bytes");
    }
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      return std::unexpected(std::string("empty request line"));
    }
    auto request = support::parse_strict(line);
    if (!request) {
      return std::unexpected("malformed JSON: " + std::string(support::to_text(request.error())));
    }
    if (!request->is_object()) {
      return std::unexpected("a request must be a JSON object, not " +
                             support::describe_value(*request));
    }
    if (const Json* given = find(*request, "id")) id = Out(*given);
    if (ended_) return std::unexpected(std::string("the driver has ended"));
    auto name = required_string(*request, "op");
    if (!name) return std::unexpected(name.error());
    const Op* op = nullptr;
    for (const Op& candidate : kOps) {
      if (candidate.name == *name) op = &candidate;
    }
    if (op == nullptr) return std::unexpected("unknown op `" + *name + "`");
    // An exit asked for between requests (by a worker) ends the driver before anything else runs.
    if (application_ && application_->exit_code() && op->run != &Driver::op_quit) {
      return std::unexpected(std::string("the program has ended"));
    }
    if (op->needs_app) {
      if (auto started = ensure_started(); !started) return std::unexpected(started.error());
    }
    // Work queued by workers since the last request reaches the program first.
    if (application_) sim_.settle();
    Result done = (this->*(op->run))(*request);
    if (application_) sim_.settle();
    return done;
  }();

  Out answer = Out::object();
  answer["id"] = id;
  answer["ok"] = result.has_value();
  if (result) {
    for (const auto& [key, value] : result->items()) answer[key] = value;
  } else {
    answer["error"] = result.error();
  }
  reply.lines.push_back(dump(answer));
  if (ended_) return reply;

  if (quit_code_) {
    end_code_ = *quit_code_;
    stop();
    reply.exit_code = end_code_;
    return reply;
  }
  std::optional<int> exited = start_failure_;
  bool restart = false;
  if (!exited && application_) {
    exited = application_->exit_code();
    restart = exited && application_->restart_requested();
  }
  if (exited) exit_lines(reply, *exited, restart);
  return reply;
}

Reply Driver::idle() {
  Reply reply;
  if (ended_ || !application_) return reply;
  sim_.settle();
  if (auto exited = application_->exit_code()) {
    exit_lines(reply, *exited, application_->restart_requested());
  }
  return reply;
}

void Driver::exit_lines(Reply& reply, int code, bool restart) {
  // Events a page received before the exit are still delivered: those no `events` answer showed.
  for (const auto& [label, shown] : listened_) {
    const auto state = sim_.window(label);
    if (!state) continue;
    std::vector<framework::headless::ReceivedEvent> received = sim_.events(state->page);
    const std::size_t seen = shown.first == state->page.id ? shown.second : 0;
    if (received.size() <= seen) continue;
    Out events = Out::array();
    for (std::size_t i = seen; i < received.size(); ++i) {
      Out event = Out::object();
      event["name"] = received[i].event;
      event["payload"] = Out(received[i].payload);
      event["eventId"] = received[i].event_id;
      event["handler"] = received[i].handler;
      events.push_back(std::move(event));
    }
    Out line = Out::object();
    line["event"] = "page-events";
    line["window"] = label;
    line["events"] = std::move(events);
    reply.lines.push_back(dump(line));
  }
  Out event = Out::object();
  event["event"] = "exit";
  event["exitCode"] = code;
  if (restart) event["restart"] = true;
  reply.lines.push_back(dump(event));
  end_code_ = code;
  stop();
  reply.exit_code = end_code_;
}

void Driver::record_listener(const std::string& label) {
  for (const auto& entry : listened_) {
    if (entry.first == label) return;
  }
  listened_.emplace_back(label, std::pair<std::uint64_t, std::size_t>{0, 0});
}

std::expected<void, std::string> Driver::ensure_started() {
  if (application_) return {};
  auto fail = [this](std::string text) -> std::expected<void, std::string> {
    start_failure_ = kSetupFailureExitCode;
    return std::unexpected(std::move(text));
  };
  auto context = create_context();
  if (!context) {
    std::fprintf(stderr, "app-context: %s\n", context.error().c_str());
    return fail("the application context could not be created: " + context.error());
  }
  auto built = shell::make_builder().build(std::move(*context), sim_.backend());
  if (!built) return fail("the application could not be built: " + built.error().message);
  application_ = std::move(*built);
  // This thread becomes the program's main thread: every later op runs the loop on it.
  if (auto ready = application_->setup(); !ready) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 ready.error().c_str());
    std::fflush(stderr);
    return fail(ready.error());
  }
  sim_.settle();
  return {};
}

std::optional<framework::headless::Page> Driver::page_of(std::string_view label) const {
  return sim_.page(label);
}

// --- Ops -------------------------------------------------------------------------------------

Driver::Result Driver::op_setenv(const Json& request) {
  auto name = required_string(request, "name");
  if (!name) return std::unexpected(name.error());
  if (name->empty() || name->find('=') != std::string::npos ||
      name->find('\0') != std::string::npos) {
    return std::unexpected("invalid environment variable name `" + *name + "`");
  }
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
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(std::string("an environment value cannot hold a NUL character"));
  }
  support::set_env(*name, text);
  return Out::object();
}

Driver::Result Driver::op_start(const Json&) {
  const bool running = application_ != nullptr;
  if (auto started = ensure_started(); !started) return std::unexpected(started.error());
  return Out{{"alreadyRunning", running}};
}

Driver::Result Driver::op_load(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto url = required_string(request, "url");
  if (!url) return std::unexpected(url.error());
  auto loaded = sim_.load_page(*window, *url);
  bool cancelled = false;
  if (!loaded) {
    // The simulator's only way of telling that the window's handler said no.
    if (!loaded.error().message.ends_with(" was cancelled")) {
      return std::unexpected(loaded.error().message);
    }
    cancelled = true;
  }
  sim_.settle();
  Out result = Out::object();
  const auto state = sim_.window(*window);
  result["url"] = state && !state->destroyed ? Out(state->url) : Out(nullptr);
  result["cancelled"] = cancelled;
  return result;
}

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

Driver::Result Driver::op_place(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto url = required_string(request, "url");
  if (!url) return std::unexpected(url.error());
  auto placed = sim_.place_page(*window, *url);
  if (!placed) return std::unexpected(placed.error().message);
  return Out{{"url", *sim_.page_url(*placed)}};
}

Driver::Result Driver::op_opened(const Json&) {
  Out urls = Out::array();
  for (auto& url : sim_.opened_urls()) urls.push_back(std::move(url));
  return Out{{"urls", std::move(urls)}};
}

Driver::Result Driver::op_frame(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  framework::headless::WindowFrame frame;
  for (auto [name, side] : {std::pair{"left", &frame.left}, std::pair{"top", &frame.top},
                            std::pair{"right", &frame.right}, std::pair{"bottom", &frame.bottom}}) {
    auto pixels = whole_number(request, name, 10'000, 0);
    if (!pixels) return std::unexpected(pixels.error());
    *side = static_cast<std::uint32_t>(*pixels);
  }
  sim_.set_frame(std::move(*window), frame);
  return Out::object();
}

Driver::Result Driver::op_monitors(const Json& request) {
  const Json* given = find(request, "monitors");
  if (given == nullptr) return std::unexpected(std::string("missing `monitors`"));
  if (!given->is_array()) return std::unexpected(wrong_type("monitors", "an array", *given));
  std::vector<framework::Monitor> monitors;
  for (std::size_t i = 0; i < given->size(); ++i) {
    const Json& item = (*given)[i];
    const std::string where = "`monitors` item " + std::to_string(i) + ": ";
    if (!item.is_object()) {
      return std::unexpected(wrong_type("monitors item " + std::to_string(i), "an object", item));
    }
    auto bounds = rectangle(item, "bounds");
    if (!bounds) return std::unexpected(where + bounds.error());
    auto work_area = find(item, "workArea") != nullptr ? rectangle(item, "workArea") : bounds;
    if (!work_area) return std::unexpected(where + work_area.error());
    double scale = 1;
    if (const Json* factor = find(item, "scale")) {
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
  framework::InvokeBody body = Json::object();
  if (bytes != nullptr) {
    auto raw = byte_array(*bytes);
    if (!raw) return std::unexpected(raw.error());
    body = std::move(*raw);
  } else if (args != nullptr) {
    body = *args;
  }
  auto page = page_of(*window);
  if (!page) return std::unexpected(std::string("window not found"));
  auto answer = sim_.invoke(*page, *command, std::move(body));
  if (!answer) return std::unexpected(answer.error().message);
  Out result = Out::object();
  result["answer"] = Out{{"resolved", answer->ok}, {"value", answer_value(answer->json)}};
  return result;
}

Driver::Result Driver::op_events(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto page = page_of(*window);
  if (!page) return std::unexpected(std::string("window not found"));
  Out events = Out::array();
  const auto all = sim_.events(*page);
  for (auto& entry : listened_) {
    if (entry.first == *window) entry.second = {page->id, all.size()};
  }
  for (const auto& received : all) {
    Out event = Out::object();
    event["name"] = received.event;
    event["payload"] = Out(received.payload);
    event["eventId"] = received.event_id;
    event["handler"] = received.handler;
    events.push_back(std::move(event));
  }
  return Out{{"events", std::move(events)}};
}

Driver::Result Driver::op_listen(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto event = required_string(request, "event");
  if (!event) return std::unexpected(event.error());
  auto page = page_of(*window);
  if (!page) return std::unexpected(std::string("window not found"));
  record_listener(*window);
  const std::uint64_t handler = next_handler_++;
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

Driver::Result Driver::op_window(const Json& request) {
  auto window = required_string(request, "window");
  if (!window) return std::unexpected(window.error());
  auto state = sim_.window(*window);
  if (!state || state->destroyed) return std::unexpected(std::string("window not found"));
  return Out{{"window", window_record(*state)}};
}

Driver::Result Driver::op_windows(const Json&) {
  Out labels = Out::array();
  for (const auto& window : application_->handle().windows()) labels.push_back(window.label());
  return Out{{"windows", std::move(labels)}};
}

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
  auto kind = named_choice(request, "kind", kKinds, std::optional<Event::Kind>());
  if (!kind) return std::unexpected(kind.error());
  auto button = named_choice(request, "button", kButtons, std::optional(Event::Button::left));
  if (!button) return std::unexpected(button.error());
  auto state = named_choice(request, "buttonState", kStates, std::optional(Event::ButtonState::up));
  if (!state) return std::unexpected(state.error());
  sim_.tray_event(Event{.kind = *kind, .button = *button, .button_state = *state});
  return Out::object();
}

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
  if (!(ns <= static_cast<double>(kMaxAdvanceNs - advanced_ns_))) {
    return std::unexpected(std::string("virtual time may move on by ten years at most in all"));
  }
  const auto step = static_cast<std::int64_t>(ns);
  if (auto moved = sim_.advance(std::chrono::nanoseconds(step)); !moved) {
    return std::unexpected(moved.error().message);
  }
  advanced_ns_ += step;
  return Out::object();
}

Driver::Result Driver::op_sleeping(const Json&) {
  return Out{{"sleeping", sim_.sleeping_tasks()}};
}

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
  if (!dialog->is_number_unsigned()) {
    return std::unexpected(wrong_type("dialog", "a dialog's number", *dialog));
  }
  auto answer = named_choice(request, "answer", kAnswers, std::optional<End>());
  if (!answer) return std::unexpected(answer.error());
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

Driver::Result Driver::op_quit(const Json&) {
  const int code = application_ ? application_->exit_code().value_or(0) : 0;
  quit_code_ = code;
  return Out{{"exitCode", code}};
}

}  // namespace driver
