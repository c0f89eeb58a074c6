// The headless driver's protocol: one JSON request line in, one JSON answer line out, against the
// real program running on the headless backend in virtual time (or, with --real-clock, the
// system's). `main` only moves lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/backends/headless/headless.hpp"
#include "support/json.hpp"

namespace driver {

// Longest request line taken; longer ones are refused whole (the reader keeps one byte more, so
// the refusal still sees that the line was too long).
inline constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;

// The exit code of a program whose start failed, as the program itself would end.
inline constexpr int kSetupFailureExitCode = 101;

// The exit code of a driver started with an option it does not know.
inline constexpr int kUsageExitCode = 2;
inline constexpr std::string_view kUsage =
    "usage: brambleton-driver [--real-clock] [--env=NAME=VALUE]... [--identifier-suffix=SUFFIX]";

// The command line's choices.
struct Options {
  // The program's clock, sleeps and time-outs are the system's; `advance` is refused.
  bool real_clock = false;
  // Set in the driver's environment as it begins, in order (--env=NAME=VALUE): what a launcher
  // cannot pass through the environment itself (Wine sets TEMP and TMP from its registry).
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Appended to the program's identifier after a dot (--identifier-suffix=SUFFIX, letters, digits
  // and '-'), so that its per-user folder is one of its own where no variable moves that folder
  // (Windows's roaming application-data folder).
  std::string identifier_suffix = {};
};

// The options after the program's name; an unknown option or any other argument is an error
// naming it.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments);

// Reads one line without its '\n' (a trailing '\r' stays; the driver drops it), keeping at most
// `keep` bytes and discarding the rest. False at end of input when nothing was read.
bool read_line(std::istream& in, std::string& line, std::size_t keep = kMaxRequestBytes + 1);

// What one request produced: the lines to write, in order, and the code to exit with when the
// driver has now ended (quit, a failed start, or the program asking to exit).
struct Reply {
  std::vector<std::string> lines;
  std::optional<int> exit_code;
};

class Driver {
 public:
  explicit Driver(Options options = {});
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  Reply handle(std::string_view line);
  // Between requests (real clock only): runs what the program's loop has due and, when the program
  // has asked to exit meanwhile, ends the driver with the lines that say so.
  Reply idle();
  // End of input: stops the program; answers the code to exit with (the program's, or 0).
  int finish();
  bool ended() const { return ended_; }

 private:
  using Json = support::Json;
  using Out = support::OrderedJson;
  using Result = std::expected<Out, std::string>;
  struct Op;

  std::expected<void, std::string> ensure_started();
  std::optional<framework::headless::Page> page_of(std::string_view label) const;
  void stop();
  // The lines that end the driver for a program that asked to exit: the page events not shown yet,
  // then the exit line.
  void exit_lines(Reply& reply, int code, bool restart);
  void record_listener(const std::string& label);

  Result op_setenv(const Json& request);
  Result op_start(const Json& request);
  Result op_load(const Json& request);
  Result op_push_state(const Json& request);
  Result op_place(const Json& request);
  Result op_opened(const Json& request);
  Result op_frame(const Json& request);
  Result op_monitors(const Json& request);
  Result op_invoke(const Json& request);
  Result op_events(const Json& request);
  Result op_listen(const Json& request);
  Result op_window(const Json& request);
  Result op_windows(const Json& request);
  Result op_close(const Json& request);
  Result op_menu(const Json& request);
  Result op_tray(const Json& request);
  Result op_second_instance(const Json& request);
  Result op_advance(const Json& request);
  Result op_sleeping(const Json& request);
  Result op_fault(const Json& request);
  Result op_clear_faults(const Json& request);
  Result op_dialogs(const Json& request);
  Result op_answer_dialog(const Json& request);
  Result op_call_log(const Json& request);
  Result op_clear_call_log(const Json& request);
  Result op_quit(const Json& request);

  Options options_;
  framework::headless::Simulator sim_;
  std::unique_ptr<framework::Application> application_;
  std::optional<int> start_failure_;  // set when a start failed: the program has ended
  std::optional<int> quit_code_;      // set by `quit`
  bool ended_ = false;
  int end_code_ = 0;                // what the driver ended with
  std::uint64_t next_handler_ = 1;  // ids of the page callbacks `listen` registers
  std::int64_t advanced_ns_ = 0;    // total virtual time moved on, kept far from overflow
  // Windows the driver registered listeners on, in order, with the document and the number of its
  // events the last `events` answer showed.
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::size_t>>> listened_;
};

}  // namespace driver
