// The program's desktop backend on Windows: Win32.
#include "desktop_backend.hpp"
#include "framework/backends/win32/desktop_backend.hpp"

std::expected<std::shared_ptr<framework::detail::Backend>, framework::Error>
make_desktop_backend() {
  return framework::win32::make_desktop_backend();
}
