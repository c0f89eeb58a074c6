// The driver's standard input and stack on POSIX systems.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tools/driver/system.hpp"

namespace driver {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and starting at argv + 1 would put the range's
  // start past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_stdio() {
  std::signal(SIGPIPE, SIG_IGN);
}

Input read_input(std::string& buffer, int timeout_ms) {
  for (;;) {
    pollfd ready{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, timeout_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return Input::idle;
    char chunk[65536];
    // A hang-up or error also ends the poll, without POLLIN; revents goes unchecked because this
    // read then returns 0 or -1.
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Input::end;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return Input::bytes;
  }
}

bool main_stack_holds(std::size_t size) {
  // On Linux only the main thread's id equals the process id.
  if (::getpid() != ::gettid()) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  // The soft limit is compared inclusively: 8388608 holds a size of 8388608, not 8388609.
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= size;
}

}  // namespace driver
