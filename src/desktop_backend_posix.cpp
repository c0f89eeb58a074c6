// The program's desktop backend on Linux: GTK, when there is a display.
#include "desktop_backend.hpp"
#include "framework/backends/gtk/desktop_backend.hpp"

std::expected<std::shared_ptr<framework::detail::Backend>, framework::Error>
make_desktop_backend() {
  return framework::gtk::make_desktop_backend();
}
