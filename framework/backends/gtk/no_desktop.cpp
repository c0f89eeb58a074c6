// The desktop backend of a build without GTK: there is none, and the application runs headless.
#include "framework/backends/gtk/desktop_backend.hpp"

namespace framework::gtk {

std::expected<std::shared_ptr<detail::Backend>, Error> make_desktop_backend() {
  return nullptr;
}

}  // namespace framework::gtk
