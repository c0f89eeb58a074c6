// The desktop backend a program hands to Builder::run on Windows: Win32 windows, the notification
// area and message boxes. All that a program sees of the Win32 backend.
#pragma once

#include <expected>
#include <memory>

#include "framework/error.hpp"

namespace framework::detail {
class Backend;
}  // namespace framework::detail

namespace framework::win32 {

// A backend on the user's desktop; nullptr in a development build whose BRAMBLETON_BACKEND is
// "headless", and the application then runs headless. An error when the desktop's windows cannot
// be made: a program nobody can see or reach must not run. Call it on the thread that will run
// the application.
std::expected<std::shared_ptr<detail::Backend>, Error> make_desktop_backend();

}  // namespace framework::win32
