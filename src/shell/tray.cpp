// The tray menu and its language.
#include "shell/tray.hpp"

#include <array>
#include <utility>

#include "page_calls/access.hpp"
#include "support/unicode.hpp"

namespace shell {
namespace {

// Hints of traditional script or of the regions that use it, in a lower-cased tag.
constexpr std::array<std::string_view, 7> kTraditionalHints = {"hant", "-tw", "-hk", "-mo",
                                                               "_tw",  "_hk", "_mo"};

}  // namespace

// Both views point at string literals, so they stay valid after the language string they were
// chosen by is gone.
TrayTexts tray_texts(std::string_view language) {
  if (language == kSimplifiedChinese) {
    return {"\u6253\u5f00 Brambleton", "\u9000\u51fa Brambleton"};  // 打开, 退出
  }
  if (language == kTraditionalChinese) {
    return {"\u6253\u958b Brambleton", "\u9000\u51fa Brambleton"};  // 打開, 退出
  }
  return {"Open Brambleton", "Quit Brambleton"};
}

// Goes from exact tags to looser ones. For example, "zh-Hant-SG" becomes "zh-hant-sg", matches no
// exact tag, starts with "zh-" and contains "hant", so the answer is "zh-TW"; "zh-SG" has no hint
// and gives "zh-CN"; "fr" falls through to "en".
std::string resolve_tray_locale(std::string_view tag) {
  auto lowered = support::to_lower(support::trim_white_space(tag));
  if (!lowered || lowered->empty()) return std::string(kEnglish);
  const std::string& t = *lowered;
  if (t == "en") return std::string(kEnglish);
  if (t == "zh-cn") return std::string(kSimplifiedChinese);
  if (t == "zh-tw") return std::string(kTraditionalChinese);
  // The separator is part of the test so that a longer language code that merely begins with these
  // letters, such as "zha", is not taken for Chinese.
  if (t == "zh" || t.starts_with("zh-") || t.starts_with("zh_")) {
    for (const auto hint : kTraditionalHints) {
      if (t.find(hint) != std::string::npos) return std::string(kTraditionalChinese);
    }
    return std::string(kSimplifiedChinese);
  }
  return std::string(kEnglish);
}

// A stored value skips resolve_tray_locale; tray_texts copes with an unknown one by answering
// English. Only the first preferred language counts: French before Chinese gives English.
std::string choose_tray_language(const framework::App& app, const DesktopSettings& settings) {
  if (settings.tray_locale) return *settings.tray_locale;
  const auto languages = app.preferred_languages();
  if (!languages.empty()) return resolve_tray_locale(languages.front());
  return std::string(kEnglish);
}

page_calls::CommandResult<> build_tray(const framework::App& app, std::string_view language) {
  const TrayTexts texts = tray_texts(language);
  auto open =
      framework::MenuItem::create(app, std::string(kOpenItemId), std::string(texts.open), true);
  if (!open) return std::unexpected(open.error().message);
  auto quit =
      framework::MenuItem::create(app, std::string(kQuitItemId), std::string(texts.quit), true);
  if (!quit) return std::unexpected(quit.error().message);
  auto update = framework::MenuItem::create(app, std::string(kUpdateItemId),
                                            std::string(kCheckForUpdatesText), true);
  if (!update) return std::unexpected(update.error().message);

  // The list order is the order in the menu. The items are passed as copies because the open and
  // quit handles are still needed below.
  auto menu = framework::Menu::with_items(app, {*open, *update, *quit});
  if (!menu) return std::unexpected(menu.error().message);

  framework::TrayIconBuilder tray{std::string(kTrayIconId)};
  tray.menu(std::move(*menu)).tooltip(std::string(kTrayTooltip)).menu_on_left_click(true);
  // The icon is optional: without a default one the tray is built with none set.
  if (const auto& icon = app.default_window_icon()) tray.icon(*icon);
  if (auto built = tray.build(app); !built) return std::unexpected(built.error().message);

  // Registered only once the icon is built, so the state never exists for a failed tray. The
  // update item's handle is not kept, as its text is the same in every language.
  app.manage<TrayMenu>(TrayMenu{.open = std::move(*open), .quit = std::move(*quit)});
  return {};
}

page_calls::CommandResult<> sync_tray_locale(const framework::Window& window,
                                             std::string_view locale, TrayMenu& tray,
                                             DesktopSettingsState& state) {
  if (auto allowed = page_calls::ensure_main_window_access(
          window, page_calls::MainWindowAccess::allow_auth_pages);
      !allowed) {
    return allowed;
  }
  std::string language = resolve_tray_locale(locale);
  const TrayTexts texts = tray_texts(language);
  // Relabelling comes before storing: if either item refuses its text, the settings in memory and
  // on disk keep the earlier language.
  if (auto set = page_calls::from_framework(tray.open.set_text(std::string(texts.open))); !set)
    return set;
  if (auto set = page_calls::from_framework(tray.quit.set_text(std::string(texts.quit))); !set)
    return set;

  // Declared outside the block so that the snapshot outlives the lock and the file is written
  // without holding it.
  DesktopSettings copy;
  {
    auto settings = state.settings.lock();
    // A poisoned lock ends the command before the settings are read or changed, and nothing is
    // written.
    if (settings.poisoned()) return std::unexpected(std::string(kSettingsLockFailed));
    settings->tray_locale = std::move(language);
    copy = *settings;
  }
  // Written after the lock is released: the last writer wins.
  return save_desktop_settings(state.file_path, copy);
}

}  // namespace shell
