// The headless driver's protocol: options, request lines, and the ending rules (quit, a failed
// start, an exit the program asks for); the ops are in ops.cpp, the request members they read and
// the records they write in request.cpp.
#include "tools/driver/driver.hpp"

#include <pthread.h>

#include <algorithm>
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
#include "tools/driver/request.hpp"
#include "tools/driver/system.hpp"

namespace driver {

// Parsing stops at the first bad argument. Repeated --env settings add up in order, while a
// repeated suffix replaces the earlier one.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments) {
  static constexpr std::string_view kEnv = "--env=";
  static constexpr std::string_view kSuffix = "--identifier-suffix=";
  auto is_suffix_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  Options options;
  for (std::string_view argument : arguments) {
    if (argument == "--real-clock") {
      options.real_clock = true;
    } else if (argument.starts_with(kEnv)) {
      const std::string_view setting = argument.substr(kEnv.size());
      const std::size_t equals = setting.find('=');
      // The first '=' divides name from value: --env=A=b=c sets A to `b=c`, and --env=A= sets it
      // to nothing. A missing '=' or an empty name is refused.
      if (equals == 0 || equals == std::string_view::npos) {
        return std::unexpected("`" + std::string(argument) + "` is not --env=NAME=VALUE");
      }
      options.environment.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
    } else if (argument.starts_with(kSuffix)) {
      const std::string_view suffix = argument.substr(kSuffix.size());
      if (suffix.empty() || !std::ranges::all_of(suffix, is_suffix_char)) {
        return std::unexpected("`" + std::string(argument) +
                               "`: an identifier suffix is letters, digits and '-'");
      }
      options.identifier_suffix = suffix;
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
    // Reading straight from the buffer leaves the stream's state flags alone, so the return value
    // is what tells the caller about the end of input.
    const Traits::int_type c = buffer->sbumpc();
    // A last line without '\n' still counts as a line. An empty line gives true with empty text,
    // so false means that no byte was left.
    if (Traits::eq_int_type(c, Traits::eof())) return any;
    any = true;
    if (Traits::to_char_type(c) == '\n') return true;
    // Bytes beyond `keep` are still consumed, so the next call starts at the next line: with keep
    // 3, `abcdef` gives `abc`, and the line after it is read whole.
    if (line.size() < keep) line.push_back(Traits::to_char_type(c));
  }
}

namespace {

// The program builds its context on a thread of its own with this stack, because its main
// thread may have less. The driver needs only the same room: on a main thread whose stack limit
// gives as much it builds here, and saves a thread and a heap arena at every start.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

std::expected<framework::Context, std::string> create_context() {
  if (main_stack_holds(kContextThreadStack)) return context::create_app_context();
  // The job lives in this stack frame and the thread writes into it, so every path on which the
  // thread was created must join it before returning.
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
    // pthread_create returns its error number instead of setting errno, so the text is made from
    // `created`.
    return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                           std::strerror(created));
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace

// --- The driver ------------------------------------------------------------------------------

struct Driver::Op {
  std::string_view name;
  bool needs_app;  // the first op that needs the program starts it
  // A pointer to a member function, so that one table in handle() can name the private ops and
  // call them all the same way.
  Result (Driver::*run)(const Json& request);
};

namespace {

framework::headless::Options simulator_options(const Options& options) {
  framework::headless::Options simulated;
  simulated.virtual_time = !options.real_clock;
  return simulated;
}

}  // namespace

// options_ is declared before sim_ and so is ready when the simulator's options are read from it.
// The variables are set here, ahead of the first start, so that the program's context is created
// with them in place.
Driver::Driver(Options options) : options_(std::move(options)), sim_(simulator_options(options_)) {
  for (const auto& [name, value] : options_.environment) support::set_env(name, value);
}

Driver::~Driver() {
  stop();
}

// This does not set end_code_. Callers that need the program's exit code must read it first,
// because it goes with the application.
void Driver::stop() {
  // The application goes first: its workers may still reach the simulator.
  application_.reset();
  ended_ = true;
}

// Once the driver has ended, the stored code is returned again. A program that never started, or
// never asked to exit, gives 0.
int Driver::finish() {
  if (ended_) return end_code_;
  end_code_ = application_ ? application_->exit_code().value_or(0) : 0;
  stop();
  return end_code_;
}

// The request is worked on in a lambda, so that each refusal, early or late, comes back as one
// Result and is turned into an answer line in one place. What ends the driver is looked at after
// that line has been added.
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
  // The id stays null until the line has been parsed as an object, so answers to unreadable
  // requests carry a null id.
  Out id = nullptr;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const Result result = [&]() -> Result {
    // read_line keeps one byte more than the limit: a line of exactly 8388608 bytes is taken, and
    // a longer one arrives here with 8388609 and is refused.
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
    // The id is taken before the remaining checks, so that refusals such as an unknown op or an
    // ended driver can still be matched to their request.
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
    // A failed start is answered as this request's error, and the start_failure_ it leaves behind
    // makes the code below add the exit line.
    if (op->needs_app) {
      if (auto started = ensure_started(); !started) return std::unexpected(started.error());
    }
    // Work queued by workers since the last request reaches the program first.
    if (application_) sim_.settle();
    Result done = (this->*(op->run))(*request);
    // The application is tested again because the op itself may have started it. `done` is already
    // fixed, so this round does not alter the op's result, but an exit it brings about is seen
    // below.
    if (application_) sim_.settle();
    return done;
  }();

  Out answer = Out::object();
  answer["id"] = id;
  answer["ok"] = result.has_value();
  if (result) {
    // The op's members are written into the same object, so one named `id` or `ok` would replace
    // the value set above.
    for (const auto& [key, value] : result->items()) answer[key] = value;
  } else {
    answer["error"] = result.error();
  }
  reply.lines.push_back(dump(answer));
  // An ended driver answers with the error alone; the exit line and the exit code are not given a
  // second time.
  if (ended_) return reply;

  // `quit` comes before the program's own exit: its code is used, and neither page events nor an
  // exit line follow the answer.
  if (quit_code_) {
    end_code_ = *quit_code_;
    stop();
    reply.exit_code = end_code_;
    return reply;
  }
  // A failed start decides the code even when an application object exists, as it does after
  // setup() has failed.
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

// The events are read and the exit line is written before stop(), which destroys the application.
// A listed window that is gone is passed over.
void Driver::exit_lines(Reply& reply, int code, bool restart) {
  // Events a page received before the exit are still delivered: those no `events` answer showed.
  for (const auto& [label, shown] : listened_) {
    const auto state = sim_.window(label);
    if (!state) continue;
    std::vector<framework::headless::ReceivedEvent> received = sim_.events(state->page);
    // The stored count holds only for the document it was taken from. With 3 of 5 events shown,
    // the last 2 are sent; if the window has since loaded another document, all of that one's
    // events are.
    const std::size_t seen = shown.first == state->page.id ? shown.second : 0;
    // This avoids a line without events and keeps subspan() within the received ones.
    if (received.size() <= seen) continue;
    Out line = Out::object();
    line["event"] = "page-events";
    line["window"] = label;
    line["events"] = event_records(std::span(received).subspan(seen));
    reply.lines.push_back(dump(line));
  }
  Out event = Out::object();
  event["event"] = "exit";
  event["exitCode"] = code;
  // The member is present only for a restart, so its absence means a plain exit.
  if (restart) event["restart"] = true;
  reply.lines.push_back(dump(event));
  end_code_ = code;
  stop();
  reply.exit_code = end_code_;
}

// Listening again on a window keeps its place and its count, so events already shown are not
// repeated at the exit. The zeros of a new entry mean that nothing has been shown yet.
void Driver::record_listener(const std::string& label) {
  for (const auto& entry : listened_) {
    if (entry.first == label) return;
  }
  listened_.emplace_back(label, std::pair<std::uint64_t, std::size_t>{0, 0});
}

std::expected<void, std::string> Driver::ensure_started() {
  if (application_) return {};
  // Each failure passes through here, so that handle() finds start_failure_ set and ends the
  // driver with kSetupFailureExitCode.
  auto fail = [this](std::string text) -> std::expected<void, std::string> {
    start_failure_ = kSetupFailureExitCode;
    return std::unexpected(std::move(text));
  };
  auto context = create_context();
  if (!context) {
    std::fprintf(stderr, "app-context: %s\n", context.error().c_str());
    return fail("the application context could not be created: " + context.error());
  }
  if (!options_.identifier_suffix.empty()) {
    // This has to happen before build() takes the context over. An identifier `a.b` with the
    // suffix `t1` becomes `a.b.t1`.
    context->config.identifier += "." + options_.identifier_suffix;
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
  // Work queued during setup runs now, so the op that caused the start meets a program that has
  // settled.
  sim_.settle();
  return {};
}

std::optional<framework::headless::Page> Driver::page_of(std::string_view label) const {
  return sim_.page(label);
}

}  // namespace driver
