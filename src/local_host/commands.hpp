// The four asynchronous local-host commands. Each runs as one task; on this platform each ends
// at the state lookup with its unsupported answer.
#pragma once

#include "framework/ipc.hpp"

namespace local_host {

// Whole-call bodies: they extract their own arguments (from the task), check the caller, run,
// and answer the call. Run on a worker of the async runtime.
void enable_local_host(framework::Invoke& call);
void authenticate_local_host(framework::Invoke& call);
void choose_local_folder(framework::Invoke& call);
void choose_working_directory(framework::Invoke& call);

}  // namespace local_host
