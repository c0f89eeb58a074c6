// The scale of windows and monitors, as dots per inch (96 is a scale of 1), and the system's
// metrics, a window style's frame and the message font at a scale. The per-window, per-monitor and
// per-scale answers come from functions that older Windows lack; there the system's scale stands
// in.
#include <shellscalingapi.h>

#include "framework/backends/win32/backend.hpp"

namespace framework::win32 {

UINT system_dpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

UINT window_dpi(HWND window) {
  static const auto for_window =
      system_function<decltype(::GetDpiForWindow)>(L"user32.dll", "GetDpiForWindow");
  if (for_window != nullptr) {
    if (const UINT dpi = for_window(window); dpi != 0) return dpi;
  }
  return monitor_dpi(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

UINT monitor_dpi(HMONITOR monitor) {
  static const auto for_monitor =
      system_function<decltype(::GetDpiForMonitor)>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  if (for_monitor != nullptr && SUCCEEDED(for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) &&
      x != 0) {
    return x;
  }
  return system_dpi();
}

int system_metric(int index, UINT dpi) {
  static const auto for_dpi =
      system_function<decltype(::GetSystemMetricsForDpi)>(L"user32.dll", "GetSystemMetricsForDpi");
  if (for_dpi != nullptr) return for_dpi(index, dpi);
  // The system's metrics are at the system's scale.
  return ::MulDiv(::GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(system_dpi()));
}

RECT style_frame(DWORD style, DWORD extended_style, UINT dpi) {
  static const auto for_dpi = system_function<decltype(::AdjustWindowRectExForDpi)>(
      L"user32.dll", "AdjustWindowRectExForDpi");
  RECT frame{};
  if (for_dpi != nullptr && for_dpi(&frame, style, FALSE, extended_style, dpi) != FALSE) {
    return frame;
  }
  frame = RECT{};
  if (!::AdjustWindowRectEx(&frame, style, FALSE, extended_style)) return RECT{};
  const auto scaled = [dpi](LONG value) {
    return static_cast<LONG>(
        ::MulDiv(value, static_cast<int>(dpi), static_cast<int>(system_dpi())));
  };
  return RECT{scaled(frame.left), scaled(frame.top), scaled(frame.right), scaled(frame.bottom)};
}

HFONT message_font(UINT dpi) {
  static const auto for_dpi = system_function<decltype(::SystemParametersInfoForDpi)>(
      L"user32.dll", "SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (for_dpi != nullptr &&
      for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) != FALSE) {
    return ::CreateFontIndirectW(&metrics.lfMessageFont);
  }
  // The system's metrics are at the system's scale.
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    return nullptr;
  }
  metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                                            static_cast<int>(system_dpi()));
  return ::CreateFontIndirectW(&metrics.lfMessageFont);
}

}  // namespace framework::win32
