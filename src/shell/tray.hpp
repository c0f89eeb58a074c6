// The tray icon and its three-item menu (open, check for updates, quit), with the open and quit
// texts in English, simplified or traditional Chinese; the language a tag stands for; and the
// command that relabels the menu and stores the choice.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/tray.hpp"
#include "page_calls/result.hpp"
#include "shell/desktop_settings.hpp"

namespace shell {

inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "Brambleton";

// Menu item ids, as the menu-event listener receives them.
inline constexpr std::string_view kOpenItemId = "open";
inline constexpr std::string_view kUpdateItemId = "update";
inline constexpr std::string_view kQuitItemId = "quit";

// The update item reads the same in every language; its last character is U+2026.
inline constexpr std::string_view kCheckForUpdatesText = "Check for Updates\u2026";

// The tray languages resolve_tray_locale answers.
inline constexpr std::string_view kEnglish = "en";
inline constexpr std::string_view kSimplifiedChinese = "zh-CN";
inline constexpr std::string_view kTraditionalChinese = "zh-TW";

struct TrayTexts {
  std::string_view open;
  std::string_view quit;
};

// Exactly "zh-CN" or "zh-TW" select Chinese texts; any other value, whatever its case, English.
TrayTexts tray_texts(std::string_view language);

// Reduces any language tag to "en", "zh-CN" or "zh-TW": Unicode White_Space trimmed, Unicode
// lower-cased, then matched; a tag that is not valid UTF-8 is English.
std::string resolve_tray_locale(std::string_view tag);

// The language setup builds the tray in: the stored `trayLocale` exactly as stored, else the
// user's first preferred interface language resolved, else English.
std::string choose_tray_language(const framework::App& app, const DesktopSettings& settings);

// Managed state: the handles of the two items whose text depends on the language.
struct TrayMenu {
  framework::MenuItem open;
  framework::MenuItem quit;
};

// Builds the tray icon with its menu in `language` and registers TrayMenu; answers the
// framework's error text when an item, the menu or the icon cannot be made.
page_calls::CommandResult<> build_tray(const framework::App& app, std::string_view language);

// The command body: relabels the menu for `locale` and stores the resolved language.
page_calls::CommandResult<> sync_tray_locale(const framework::Window& window,
                                             std::string_view locale, TrayMenu& tray,
                                             DesktopSettingsState& state);

}  // namespace shell
