// The Win32 backend's monitors, in physical pixels: the one a window is on, the primary one and all
// of them, each with its work area (the screen less the taskbar) and its scale.
#include <optional>
#include <vector>

#include "framework/backends/win32/backend.hpp"
#include "support/text_win32.hpp"

namespace framework::win32 {
namespace {

std::optional<Monitor> monitor_of(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return std::nullopt;
  const RECT& whole = info.rcMonitor;
  const RECT& work = info.rcWork;
  const auto size = [](const RECT& rect) {
    return PhysicalSize{static_cast<std::uint32_t>(std::max<LONG>(rect.right - rect.left, 0)),
                        static_cast<std::uint32_t>(std::max<LONG>(rect.bottom - rect.top, 0))};
  };
  return Monitor{.name = support::utf8_from_wide(info.szDevice, support::IllFormed::replace),
                 .position = {whole.left, whole.top},
                 .size = size(whole),
                 .work_area_position = {work.left, work.top},
                 .work_area_size = size(work),
                 .scale_factor = static_cast<double>(monitor_dpi(monitor)) / kBaseDpi};
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  if (auto found = monitor_of(monitor)) {
    reinterpret_cast<std::vector<Monitor>*>(data)->push_back(std::move(*found));
  }
  return TRUE;
}

}  // namespace

// The monitor that holds most of the window; none when the window is on none of them.
std::expected<std::optional<Monitor>, Error> Win32Backend::current_monitor(std::string_view label) {
  return with_window(label, [](WindowRecord& record) {
    return monitor_of(::MonitorFromWindow(record.window, MONITOR_DEFAULTTONULL));
  });
}

std::expected<std::optional<Monitor>, Error> Win32Backend::primary_monitor(std::string_view label) {
  return with_window(label, [](WindowRecord&) {
    return monitor_of(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  });
}

std::expected<std::vector<Monitor>, Error> Win32Backend::available_monitors(
    std::string_view label) {
  return with_window(label, [](WindowRecord&) {
    std::vector<Monitor> out;
    ::EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&out));
    return out;
  });
}

}  // namespace framework::win32
