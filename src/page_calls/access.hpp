// Caller checks: which window, showing which page of the web app, may use a command.
#pragma once

#include <string_view>

#include "framework/window.hpp"
#include "page_calls/result.hpp"

namespace page_calls {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kHubWindowLabel = "hub";
inline constexpr std::string_view kPreviewWindowLabel = "preview";

inline constexpr std::string_view kDesktopAccessDenied =
    "DESKTOP_ACCESS_DENIED: Use the configured Brambleton page in the main PC window.";
inline constexpr std::string_view kHubAccessDenied = "HUB_ACCESS_DENIED";
inline constexpr std::string_view kPreviewAccessDenied = "PREVIEW_ACCESS_DENIED";

// Which pages of the main window pass: dashboard pages only, or sign-in pages as well.
enum class MainWindowAccess { dashboard_only, allow_auth_pages };

// The window `main` on a dashboard page (or sign-in page, when allowed) of the web app's origin.
CommandResult<> ensure_main_window_access(const framework::Window& window, MainWindowAccess access);

// The window `hub` on exactly its page, or `main` on a dashboard page.
CommandResult<> ensure_hub_access(const framework::Window& window);

// Only the window `preview` on exactly its page (any query).
CommandResult<> ensure_preview_access(const framework::Window& window);

}  // namespace page_calls
