// Entry point of the headless driver: reads its options, moves request lines from standard input to
// the protocol and its answer lines to standard output, one flush per line, and ends with the code
// it is given. On the real clock it also runs the program's loop while no request comes, and
// writes the exit line as soon as the program asks to exit.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/driver/driver.hpp"
#include "tools/driver/system.hpp"

using driver::Input;
using driver::prepare_stdio;
using driver::read_input;

namespace {

// How often the loop runs between requests.
constexpr int kIdleMs = 20;

// Lines from standard input, each kept to at most `keep` bytes (the rest of a longer line is
// dropped, as read_line does).
class InputLines {
 public:
  enum class Read { line, idle, end };

  explicit InputLines(std::size_t keep) : keep_(keep) {}

  // Waits up to `timeout_ms` (-1: for ever) for a whole line.
  Read next(std::string& line, int timeout_ms) {
    for (;;) {
      if (take(line)) return Read::line;
      if (at_end_) {
        if (!any_) return Read::end;
        line = std::move(pending_);
        pending_.clear();
        any_ = false;
        return Read::line;
      }
      const Input read = read_input(buffer_, timeout_ms);
      if (read == Input::idle) return Read::idle;
      if (read == Input::end) at_end_ = true;
    }
  }

 private:
  // Moves buffered bytes into the pending line; true when a line is complete.
  bool take(std::string& line) {
    std::size_t used = 0;
    bool complete = false;
    for (; used < buffer_.size(); ++used) {
      const char c = buffer_[used];
      if (c == '\n') {
        complete = true;
        ++used;
        break;
      }
      any_ = true;
      if (pending_.size() < keep_) pending_.push_back(c);
    }
    buffer_.erase(0, used);
    if (!complete) return false;
    line = std::move(pending_);
    pending_.clear();
    any_ = false;
    return true;
  }

  std::size_t keep_;
  std::string buffer_;
  std::string pending_;
  bool any_ = false;  // bytes of an unfinished line were read
  bool at_end_ = false;
};

bool write_lines(const driver::Reply& reply) {
  for (const auto& answer : reply.lines) {
    std::cout << answer << '\n';
    std::cout.flush();
  }
  return static_cast<bool>(std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> given = driver::command_line_arguments(argc, argv);
  const std::vector<std::string_view> arguments(given.begin(), given.end());
  auto options = driver::parse_options(arguments);
  if (!options) {
    std::cerr << "brambleton-driver: " << options.error() << '\n' << driver::kUsage << '\n';
    return driver::kUsageExitCode;
  }

  prepare_stdio();
  std::ios::sync_with_stdio(false);

  driver::Driver driver(*options);
  InputLines input(driver::kMaxRequestBytes + 1);
  // Also in virtual time the main thread keeps answering between requests: it runs the tasks set
  // on the clock (the update service's background cycles), and the program's own workers may ask it
  // about a window at any time.
  const int timeout_ms = kIdleMs;
  std::string line;
  for (;;) {
    const InputLines::Read read = input.next(line, timeout_ms);
    if (read == InputLines::Read::end) break;
    const driver::Reply reply =
        read == InputLines::Read::line ? driver.handle(line) : driver.idle();
    const bool written = write_lines(reply);
    if (reply.exit_code) return *reply.exit_code;
    if (!written) return driver.finish();
  }
  return driver.finish();
}
