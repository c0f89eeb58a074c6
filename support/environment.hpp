// Process environment access behind one lock, so a variable changed at run time (by the driver or a
// test) is never read half-written by a worker thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// The variable's raw bytes, or nothing when unset.
std::optional<std::string> get_env(std::string_view name);
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

}  // namespace support
