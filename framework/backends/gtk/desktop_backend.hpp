// The desktop backend a program hands to Builder::run: GTK 3 with WebKitGTK, when there is a
// display to show windows on. All that a program sees of the GTK backend.
#pragma once

#include <expected>
#include <memory>

#include "framework/error.hpp"

namespace framework::detail {
class Backend;
}  // namespace framework::detail

namespace framework::gtk {

// A backend on the default display ($DISPLAY or $WAYLAND_DISPLAY) when GTK can open it, unless a
// development build's BRAMBLETON_BACKEND is "headless"; otherwise nullptr, and the application
// runs headless. Call it on the thread that will run the application.
std::expected<std::shared_ptr<detail::Backend>, Error> make_desktop_backend();

}  // namespace framework::gtk
