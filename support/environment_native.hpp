// The operating system's environment calls under support/environment's lock: environment_posix.cpp
// (getenv, setenv, unsetenv) and environment_win32.cpp (the wide-character calls, in UTF-8).
#pragma once

#include <optional>
#include <string>

namespace support::native {

std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace support::native
