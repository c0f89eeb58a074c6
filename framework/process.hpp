// What the framework reads of its own process on Linux: the command line, the working folder, the
// executable's path, and the user's preferred interface languages from the locale environment.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.hpp"

namespace framework {

// The process's arguments, program path first, byte for byte (not necessarily UTF-8).
std::vector<std::string> own_command_line();

// The working folder, or "" when it cannot be read (deleted, or too long).
std::string own_working_directory();

// The running executable (/proc/self/exe).
std::expected<std::filesystem::path, Error> own_executable();

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// The preferred interface languages, most preferred first: the entries of LANGUAGE, else the one of
// the first set of LC_ALL, LC_MESSAGES and LANG. Empty values count as unset; a locale name is
// reduced to its language tag ("zh_HK.UTF-8" -> "zh-HK", "sr_RS@latin" -> "sr-RS"); "C" and
// "POSIX" name no language.
std::vector<std::string> preferred_languages_from(const EnvReader& env);

}  // namespace framework
