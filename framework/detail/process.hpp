// What the framework reads of its own process and how it starts others: the command line, the
// working folder, the executable's path, detached starts and the restart, and the user's preferred
// interface languages from the locale environment. One implementation per platform
// (framework/platform/posix, framework/platform/win32). Internal to framework/.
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

// The process's arguments, program path first: on Linux byte for byte (not necessarily UTF-8); on
// Windows the wide command line split by the system's rules and written as UTF-8 (an argument
// that is not valid UTF-16 keeps its lone surrogate's bytes, so it is not valid UTF-8 either).
std::vector<std::string> own_command_line();

// The working folder (UTF-8 on Windows), or "" when it cannot be read (deleted, or too long).
std::string own_working_directory();

// The running executable (/proc/self/exe; on Windows the module's file name).
std::expected<std::filesystem::path, Error> own_executable();

// Starts `program` (a full path) with `arguments` (argv[0] first) and returns without waiting,
// never through a shell. Linux: a new session, the standard streams on the null device apart from
// standard error, no other descriptor of ours, the signal mask cleared; the program is adopted by
// init, so no zombie is left. Windows: no handle of ours is inherited, the arguments are quoted so
// that the program's own splitting gives them back. Fails with the reason the program could not
// be started.
std::expected<void, std::error_code> start_detached(const std::string& program,
                                                    const std::vector<std::string>& arguments);

// Starts this program again with its own command line. Linux: replaces this process and returns
// only when that fails; Windows: starts a new process and returns (the caller then ends). A
// failure is reported on stderr.
void restart_self();

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// The preferred interface languages, most preferred first: the entries of LANGUAGE, else the one of
// the first set of LC_ALL, LC_MESSAGES and LANG. Empty values count as unset; a locale name is
// reduced to its language tag ("zh_HK.UTF-8" -> "zh-HK", "sr_RS@latin" -> "sr-RS"); "C" and
// "POSIX" name no language.
std::vector<std::string> preferred_languages_from(const EnvReader& env);

}  // namespace framework
