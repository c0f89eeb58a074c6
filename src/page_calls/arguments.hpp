// Argument extraction for command wrappers: the calling window, managed states and page keys,
// each failure worded the one way pages see it.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/ipc.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"

namespace page_calls {

// "invalid args `<key>` for command `<command>`: <detail>"
CommandError invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The window the calling webview belongs to, when the webview is the window's own.
CommandResult<framework::Window> extract_window(const framework::Invoke& call);

// A managed state by type, or the "state not managed" failure naming `key`.
template <class T>
CommandResult<T*> extract_state(const framework::Invoke& call, std::string_view key) {
  if (T* state = call.app.try_state<T>()) return state;
  return std::unexpected("state not managed for field `" + std::string(key) + "` on command `" +
                         call.command + "`. You must call `.manage()` before using this command");
}

// The member `key` of the call's arguments: refused for a byte payload, a non-object or a
// missing member, with the texts pages expect.
CommandResult<const support::Json*> extract_member(const framework::Invoke& call,
                                                   std::string_view key);

CommandResult<std::string> extract_string(const framework::Invoke& call, std::string_view key);
CommandResult<bool> extract_bool(const framework::Invoke& call, std::string_view key);
// Absent or null: nothing; a string: its text; anything else fails as a string key would.
CommandResult<std::optional<std::string>> extract_optional_string(const framework::Invoke& call,
                                                                  std::string_view key);

// Reads a value that names one of `variants`: the string itself, or a one-member object
// {"<variant>": null}. Answers the variant's index, or the reader's detail text.
CommandResult<std::size_t> read_unit_variant(const support::Json& value,
                                             std::initializer_list<std::string_view> variants);

}  // namespace page_calls
