// The remote steps of the local-host commands. Local execution is not available on this platform,
// so each step discards its inputs and answers its unsupported text.
#pragma once

#include <string>

#include "local_host/local_host_state.hpp"

namespace local_host::remote_host {

std::string enable(const LocalHostState& state, std::string ticket);
std::string authenticate(const LocalHostState& state, std::string ticket, std::string user_id);
std::string choose_folder(const LocalHostState& state, std::string ticket, std::string user_id);

}  // namespace local_host::remote_host
