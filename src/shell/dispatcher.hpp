// The application's command handler: matches a page call's name with the program's own commands
// and runs that command's wrapper (extraction, caller check, body, answer).
#pragma once

#include <span>
#include <string_view>

#include "framework/ipc.hpp"

namespace shell {

// Answers true when the name is one of the program's commands; the call is then answered, at
// once for synchronous commands or when the task of an asynchronous one ends.
bool handle_ipc_invoke(framework::Invoke& call);

// Every own command name, in the command table's order.
std::span<const std::string_view> own_command_names();

}  // namespace shell
