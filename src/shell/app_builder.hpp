// The application builder with every component, handler and listener of the program registered,
// in their fixed order. `main` runs it; the headless driver and tests build from it too.
#pragma once

#include "framework/app.hpp"

namespace shell {

framework::Builder make_builder();

}  // namespace shell
