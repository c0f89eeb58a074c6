// The error answer of every command: one string the page's promise is rejected with.
#pragma once

#include <expected>
#include <string>

namespace commands {

using CommandError = std::string;

template <class T = void>
using CommandResult = std::expected<T, CommandError>;

}  // namespace commands
