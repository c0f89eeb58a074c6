// libFuzzer target for page calls into the whole program: the real builder and context on the
// headless backend in virtual time, through the permission check and the dispatcher. The input is
// a script, one step a line:
//
//   call <window> <command> <JSON arguments>    a call from the window's current page
//   bytes <window> <command> <raw bytes>        the same with a byte payload
//   open <window> <url>                         a window (made when missing) on a new page
//   load <window> <url>                         a navigation, through the window's policy
//   place <window> <url>                        a new page that no policy is asked about
//   push <window> <url>                         the page changes its own URL (history API)
//   reload <window> | close <window>            a reload, or the user's close button
//   wait <milliseconds>                         virtual time passes
//   dialog ok|cancel|close|none                 the oldest open message dialog is ended
//
// A URL that starts with "/" is a path on the web app's origin. After every step, and once the
// script is over and every open dialog is closed and time has passed: no call is answered twice,
// a call whose page went away is answered (before that) or given up, never answered later, and
// every call whose page is still there is answered exactly once.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "framework/app.hpp"
#include "framework/backends/headless/headless.hpp"
#include "fuzz/invariant.hpp"
#include "fuzz/scratch_folder.hpp"
#include "shell/app_builder.hpp"
#include "shell/window_events.hpp"

namespace {

using framework::headless::DialogEnd;
using framework::headless::Page;
using framework::headless::PendingCall;
using framework::headless::Simulator;
using fuzz::require;
using namespace std::chrono_literals;

constexpr std::string_view kOrigin = "https://app.example.test";
constexpr std::size_t kMaxSteps = 64;

struct Call {
  PendingCall pending;
  Page page;
  std::string command;
  std::optional<std::size_t> answers_when_gone;  // set once its page is seen gone
};

// The next word of `line` (up to a space), and the line after it.
std::string_view next_word(std::string_view& line) {
  const std::size_t end = line.find(' ');
  const std::string_view word = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
  return word;
}

std::string full_url(std::string_view url) {
  return url.starts_with('/') ? std::string(kOrigin) + std::string(url) : std::string(url);
}

// The compiled-in context, which no script changes: built once, copied for each program.
const framework::Context& app_context() {
  static const framework::Context context = [] {
    auto built = context::create_app_context();
    require(built.has_value(), "the context cannot be built", built ? "" : built.error());
    return std::move(*built);
  }();
  return context;
}

class Session {
 public:
  Session() {
    auto built = shell::make_builder().build(framework::Context(app_context()), sim_.backend());
    require(built.has_value(), "the program cannot be built", built ? "" : built.error().message);
    application_ = std::move(*built);
    const auto setup = application_->setup();
    require(setup.has_value(), "setup fails", setup ? "" : setup.error());
    sim_.settle();
  }
  ~Session() {
    // The program goes before the backend it runs on.
    application_.reset();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ended() const { return application_->exit_code().has_value(); }

  void step(std::string_view line) {
    const std::string_view op = next_word(line);
    if (op == "call" || op == "bytes") {
      const std::string label(next_word(line));
      const std::string command(next_word(line));
      const auto page = sim_.page(label);
      if (!page) return;
      framework::InvokeBody body = std::vector<std::uint8_t>(line.begin(), line.end());
      if (op == "call") body = nlohmann::json::parse(std::string(line), nullptr, false);
      if (op == "call" && std::get<nlohmann::json>(body).is_discarded()) return;
      calls_.push_back({sim_.start_invoke(*page, command, std::move(body)), *page, command, {}});
    } else if (op == "open") {
      const std::string label(next_word(line));
      const std::string url = full_url(line);
      if (!application_->handle().get_window(label)) {
        framework::WindowConfig config;
        config.label = label;
        config.url = {framework::WebviewUrl::Kind::external, url};
        (void)framework::WebviewWindowBuilder(application_->handle(), config).build();
      }
      (void)sim_.place_page(label, url);
    } else if (op == "load") {
      const std::string label(next_word(line));
      (void)sim_.load_page(label, full_url(line));
    } else if (op == "place") {
      const std::string label(next_word(line));
      (void)sim_.place_page(label, full_url(line));
    } else if (op == "push") {
      const std::string label(next_word(line));
      if (const auto page = sim_.page(label)) (void)sim_.push_state(*page, full_url(line));
    } else if (op == "reload") {
      (void)sim_.reload(next_word(line));
    } else if (op == "close") {
      sim_.request_close(next_word(line));
    } else if (op == "wait") {
      const std::string_view digits = next_word(line);
      unsigned milliseconds = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
      (void)sim_.advance(std::chrono::milliseconds(std::min(milliseconds, 86'400'000U)));
    } else if (op == "dialog") {
      const std::string_view how = next_word(line);
      const DialogEnd end = how == "ok"       ? DialogEnd::ok
                            : how == "cancel" ? DialogEnd::cancel
                            : how == "none"   ? DialogEnd::no_answer
                                              : DialogEnd::close;
      for (const auto& dialog : sim_.dialogs()) {
        if (!dialog.open) continue;
        (void)sim_.end_dialog(dialog.id, end);
        break;
      }
    }
    sim_.settle();
  }

  // What holds at any time: at most one answer, and none reaches a page after it went away.
  void check_calls() {
    for (auto& call : calls_) {
      const std::size_t answers = call.pending.answer_count();
      require(answers <= 1, "a call answered more than once", call.command);
      if (sim_.is_current(call.page)) continue;
      if (!call.answers_when_gone) {
        call.answers_when_gone = answers;
      } else {
        require(answers == *call.answers_when_gone, "a call answered after its page went away",
                call.command);
      }
    }
  }

  // Ends every dialog and lets time pass until the calls of live pages are answered.
  void finish() {
    for (int round = 0; round < 8 && !ended() && !all_live_answered(); ++round) {
      for (const auto& dialog : sim_.dialogs()) {
        if (dialog.open) (void)sim_.end_dialog(dialog.id, DialogEnd::close);
      }
      (void)sim_.advance(1h);
      sim_.pump_until([this] { return all_live_answered(); });
    }
    check_calls();
    if (ended()) return;
    for (const auto& call : calls_) {
      if (!sim_.is_current(call.page)) {
        require(call.pending.answered() || call.pending.page_gone(),
                "a call of a page that went away is neither answered nor given up", call.command);
        continue;
      }
      require(call.pending.answer_count() == 1, "a call of a live page is never answered",
              call.command);
      const auto answer = call.pending.answer();
      require(nlohmann::json::accept(answer->json), "an answer that is not JSON", answer->json);
    }
  }

 private:
  bool all_live_answered() const {
    return std::ranges::all_of(calls_, [this](const Call& call) {
      return !sim_.is_current(call.page) || call.pending.answered();
    });
  }

  Simulator sim_{framework::headless::Options{.wait_limit = 5s}};
  std::unique_ptr<framework::Application> application_;
  std::vector<Call> calls_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every per-user folder and the temporary folder in the scratch folder, the web app on a test
  // origin, and every HTTPS request of the update service sent to a closed local port, so none
  // leaves the machine.
  const std::filesystem::path root = fuzz::scratch();
  for (const auto& [name, folder] : {std::pair{"HOME", "home"},
                                     {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_DATA_HOME", "data"},
                                     {"XDG_CACHE_HOME", "cache"},
                                     {"TMPDIR", "tmp"}}) {
    ::setenv(name, (root / folder).c_str(), 1);
  }
  std::filesystem::create_directory(root / "tmp");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("NEXT_PUBLIC_WEB_BASE_URL", std::string(kOrigin).c_str(), 1);
  for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ::setenv(proxy, "http://127.0.0.1:9", 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each script starts from a program that has never run.
  std::filesystem::remove_all(fuzz::scratch() / "config");
  Session session;
  std::string_view script = fuzz::as_text(data, size);
  for (std::size_t steps = 0; steps < kMaxSteps && !script.empty() && !session.ended(); ++steps) {
    const std::size_t end = script.find('\n');
    session.step(script.substr(0, end));
    session.check_calls();
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
  }
  session.finish();
  return 0;
}
