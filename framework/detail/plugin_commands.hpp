// The framework's own page commands (names starting with "plugin:"), answered by the core after the
// authority admitted the call. Internal to framework/.
#pragma once

#include "framework/ipc.hpp"

namespace framework::detail {

class Core;

// Answers `call` (on the main thread): event, app, window and path commands; any other admitted
// framework command answers "<command> is not supported by this build".
void answer_framework_command(Core& core, Invoke& call);

}  // namespace framework::detail
