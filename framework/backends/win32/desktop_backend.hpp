// The desktop backend a program hands to Builder::run on Windows: Win32 windows, the notification
// area and message boxes. All that a program sees of the Win32 backend.
#pragma once

#include <memory>

namespace framework::detail {
class Backend;
}  // namespace framework::detail

namespace framework::win32 {

// A backend on the user's desktop, unless BRAMBLETON_BACKEND is "headless": then nullptr, and the
// application runs headless. Call it on the thread that will run the application.
std::shared_ptr<detail::Backend> make_desktop_backend();

}  // namespace framework::win32
