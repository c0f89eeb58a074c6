// The yardstick for the driver's start-up: the least a JSON-lines program does. Each line read is
// parsed and answered with one JSON line holding it, flushed.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    nlohmann::json answer = {{"ok", !value.is_discarded()}};
    if (!value.is_discarded()) answer["echo"] = std::move(value);
    std::cout << answer.dump() << '\n' << std::flush;
  }
  return 0;
}
