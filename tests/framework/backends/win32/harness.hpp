// An application on the Win32 backend for its tests, on the tests' own desktop: the backend made
// without the per-user single instance or URL schemes, its control, and the native side read back
// as the user's desktop has it.
#pragma once

#include <dwmapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/backends/win32/tray_icon.hpp"
#include "framework/backends/win32/win32.hpp"
#include "tests/framework/backends/win32/desktop.hpp"

namespace framework::win32::testing {

// The frame the user sees, as the desktop window manager has it (the window's rectangle where
// there is none, as under Wine).
inline RECT visible_frame(HWND window) {
  RECT frame{};
  if (FAILED(::DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame))) {
    ::GetWindowRect(window, &frame);
  }
  return frame;
}

// Whether the notification area holds the icon of `owner`: only an icon it holds can be changed.
inline bool notification_area_holds(HWND owner) {
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = owner;
  icon.uID = kTrayIconId;
  return ::Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
}

inline PhysicalSize client_size(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
}

// A window of the tests' own: 800 x 600 at least 400 x 300, shown unless said otherwise.
inline WindowConfig window_config(std::string label, bool visible = true) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = WebviewUrl{.kind = WebviewUrl::Kind::external, .value = "https://example.com/app"};
  config.title = "Window " + config.label;
  config.width = 800;
  config.height = 600;
  config.min_width = 400;
  config.min_height = 300;
  config.visible = visible;
  return config;
}

// An application context with these windows and nothing else.
inline Context make_context(std::vector<WindowConfig> windows = {window_config("main")}) {
  Context context;
  context.config.product_name = "Brambleton Test";
  context.config.identifier = "org.example.win32-backend-test";
  context.config.windows = std::move(windows);
  context.package_info.name = "Brambleton Test";
  context.package_info.version = support::parse_version("1.0.0").value();
  return context;
}

class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = no_desktop_reason()) GTEST_SKIP() << *reason;
  }

  void TearDown() override {
    application_.reset();
    control_.reset();
    backend_.reset();
  }

  void start(Builder builder, Context context) {
    backend_ = make_backend(options_);
    control_.emplace(backend_);
    auto built = builder.build(std::move(context), backend_);
    ASSERT_TRUE(built.has_value()) << built.error().message;
    application_ = std::move(*built);
    auto ready = application_->setup();
    ASSERT_TRUE(ready.has_value()) << ready.error();
    control().pump_until([] { return false; }, std::chrono::milliseconds(50));
  }

  App& app() { return application_->handle(); }
  Control& control() { return *control_; }
  Window window(std::string_view label) {
    auto found = app().get_window(label);
    EXPECT_TRUE(found.has_value()) << label;
    return found.value_or(Window(std::string(label), backend_));
  }
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return control().pump_until(done, limit);
  }
  // Lets the loop run for a while (for things that must not happen, and for the desktop to act).
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(200)) {
    const auto until = std::chrono::steady_clock::now() + time;
    control().pump_until([&] { return std::chrono::steady_clock::now() >= until; }, time * 2);
  }

  // The backend's, set before start: a test's backend leaves the user's services alone.
  Options options_{.user_services = detail::kNoUserServices};
  std::shared_ptr<detail::Backend> backend_;
  std::optional<Control> control_;
  std::unique_ptr<Application> application_;
};

}  // namespace framework::win32::testing
