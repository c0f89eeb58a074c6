// The result of every command: a value, or one error string the page's promise is rejected with;
// and the one conversion of a framework call's outcome into it.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/error.hpp"

namespace page_calls {

using CommandError = std::string;

template <class T = void>
using CommandResult = std::expected<T, CommandError>;

// A framework call's outcome as a command's: its value, or the framework error's message.
template <class T>
CommandResult<T> from_framework(std::expected<T, framework::Error> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace page_calls
