// Process environment access behind one lock.
#include "support/environment.hpp"

#include <cstdlib>
#include <mutex>

namespace support {
namespace {

std::mutex& environment_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  const std::string key(name);
  std::lock_guard lock(environment_mutex());
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env(std::string_view name, std::string_view value) {
  const std::string key(name);
  const std::string text(value);
  std::lock_guard lock(environment_mutex());
  ::setenv(key.c_str(), text.c_str(), 1);
}

void unset_env(std::string_view name) {
  const std::string key(name);
  std::lock_guard lock(environment_mutex());
  ::unsetenv(key.c_str());
}

}  // namespace support
