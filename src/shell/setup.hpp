// The setup step: runs once, on the main thread, before any event or page call is delivered.
#pragma once

#include <expected>
#include <string>

#include "framework/app.hpp"

namespace shell {

std::expected<void, std::string> setup_app(framework::App& app);

}  // namespace shell
