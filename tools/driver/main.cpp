// Entry point of the headless driver: moves request lines from standard input to the protocol and
// its answer lines to standard output, one flush per line, and ends with the code it is given.
#include <csignal>
#include <iostream>
#include <string>

#include "tools/driver/driver.hpp"

int main() {
  // A reader that went away must not kill the program mid-request; the failed write ends it.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);

  driver::Driver driver;
  std::string line;
  while (driver::read_line(std::cin, line)) {
    driver::Reply reply = driver.handle(line);
    for (const auto& answer : reply.lines) {
      std::cout << answer << '\n';
      std::cout.flush();
    }
    if (reply.exit_code) return *reply.exit_code;
    if (!std::cout) return driver.finish();
  }
  return driver.finish();
}
