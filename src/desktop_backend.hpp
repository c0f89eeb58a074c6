// The desktop backend this system's program runs on when it can show windows:
// desktop_backend_posix.cpp or desktop_backend_win32.cpp, chosen by CMake.
#pragma once

#include <expected>
#include <memory>

#include "framework/error.hpp"

namespace framework::detail {
class Backend;
}  // namespace framework::detail

// The system's desktop backend, or nullptr when the program runs headless; an error when the
// program cannot show itself on the desktop. Call it on the thread that will run the application.
std::expected<std::shared_ptr<framework::detail::Backend>, framework::Error> make_desktop_backend();
