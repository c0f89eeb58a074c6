// What the framework reads of its own process on Linux: the command line, the working folder, the
// executable's path, and the user's preferred interface languages from the locale environment.
// Internal to framework/.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/error.hpp"

namespace framework {

// The process's arguments, program path first, byte for byte (not necessarily UTF-8).
std::vector<std::string> own_command_line();

// The working folder, or "" when it cannot be read (deleted, or too long).
std::string own_working_directory();

// The running executable (/proc/self/exe).
std::expected<std::filesystem::path, Error> own_executable();

// Starts `program` (a full path) with `arguments` (argv[0] first) and returns without waiting:
// no shell, a new session, the standard streams on the null device apart from standard error,
// no other descriptor of ours, the signal mask cleared; the program is adopted by init, so no
// zombie is left. Fails with the reason the program could not be executed.
std::expected<void, std::error_code> start_detached(const std::string& program,
                                                    const std::vector<std::string>& arguments);

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// The preferred interface languages, most preferred first: the entries of LANGUAGE, else the one of
// the first set of LC_ALL, LC_MESSAGES and LANG. Empty values count as unset; a locale name is
// reduced to its language tag ("zh_HK.UTF-8" -> "zh-HK", "sr_RS@latin" -> "sr-RS"); "C" and
// "POSIX" name no language.
std::vector<std::string> preferred_languages_from(const EnvReader& env);

}  // namespace framework
