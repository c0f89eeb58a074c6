// Process environment access behind one lock.
#include "support/environment.hpp"

#include <mutex>

#include "support/environment_native.hpp"

namespace support {
namespace {

// Built on the first call, so code that runs while other static objects are still being
// constructed already finds a ready mutex.
std::mutex& environment_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  const std::string key(name);
  std::lock_guard lock(environment_mutex());
  // The result is the caller's own copy, made before the lock is released, so a later change
  // cannot alter it.
  return native::get_env(key);
}

void set_env(std::string_view name, std::string_view value) {
  const std::string key(name);
  const std::string text(value);
  std::lock_guard lock(environment_mutex());
  native::set_env(key, text);
}

void unset_env(std::string_view name) {
  const std::string key(name);
  std::lock_guard lock(environment_mutex());
  native::unset_env(key);
}

}  // namespace support
