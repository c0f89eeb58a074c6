// The desktop settings (the wish to start with the system, the tray-menu language), their file
// "desktop-settings.json" in the per-user data folder, and the two autostart commands.
//
// Autostart is a stored wish only: nothing registers the program with the system, and both
// commands say so (`enabled` and `supported` are always false).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"
#include "support/poison_mutex.hpp"

namespace shell {

inline constexpr std::string_view kDesktopSettingsFileName = "desktop-settings.json";
inline constexpr std::string_view kSettingsLockFailed = "Failed to lock desktop settings";
inline constexpr std::string_view kAutostartNotBuiltInReason =
    "Autostart needs the desktop framework's official autostart component, which a later "
    "desktop version will bring.";
inline constexpr std::string_view kAutostartSavedReason =
    "Autostart preference was saved, but OS registration is not active yet.";
// Larger files are unreadable; a real one is well under 200 bytes, so only a damaged or hostile
// file reaches this, and reading it stays bounded.
inline constexpr std::size_t kMaxDesktopSettingsBytes = 8 * 1024 * 1024;

struct DesktopSettings {
  bool autostart_requested = false;        // "autostartRequested"
  std::optional<std::string> tray_locale;  // "trayLocale": held exactly as read, never validated
  bool operator==(const DesktopSettings&) const = default;
};

// Managed state. Writers lock, change the record, copy it, unlock, and only then save the copy
// with save_desktop_settings: the file is never written under the lock. A holder that unwinds by
// an exception poisons the lock; every later user answers kSettingsLockFailed.
struct DesktopSettingsState {
  DesktopSettingsState(std::filesystem::path path, DesktopSettings loaded)
      : file_path(std::move(path)), settings(std::move(loaded)) {}

  const std::filesystem::path file_path;           // fixed for the run
  support::PoisonMutex<DesktopSettings> settings;  // the truth during the run
};

// "<per-user data folder>/desktop-settings.json", or "unknown path" when there is no such folder.
page_calls::CommandResult<std::filesystem::path> desktop_settings_path(const framework::App& app);

// Never fails: a missing, unreadable or invalid file gives the defaults, silently, and nothing is
// rewritten.
DesktopSettings load_desktop_settings(const std::filesystem::path& path);
// The settings a file's bytes hold, or nothing when they are not a valid settings file.
std::optional<DesktopSettings> parse_desktop_settings(std::string_view bytes);

// The file's bytes: two-space indent, `autostartRequested` then `trayLocale` (null when absent),
// no line feed at the end; or the JSON writer's error text (a `trayLocale` that is not UTF-8).
page_calls::CommandResult<std::string> serialize_desktop_settings(const DesktopSettings& settings);
// Creates the missing folders and replaces the file atomically; answers the system's error text.
page_calls::CommandResult<> save_desktop_settings(const std::filesystem::path& path,
                                                  const DesktopSettings& settings);

// The answer of both autostart commands, keys in order `enabled`, `requested`, `supported`,
// `reason`.
struct AutostartStatus {
  bool enabled = false;
  bool requested = false;
  bool supported = false;
  std::optional<std::string> reason;
};
support::OrderedJson to_json(const AutostartStatus& status);

// The `input` argument of `set_autostart`: {"enabled": bool, ...} or [bool].
struct SetAutostartInput {
  bool enabled = false;
};
// Answers the input, or the reader's detail for the argument failure.
page_calls::CommandResult<SetAutostartInput> read_set_autostart_input(const support::Json& value);

page_calls::CommandResult<AutostartStatus> get_autostart(const framework::App& app,
                                                         const framework::Window& window,
                                                         DesktopSettingsState& state);
page_calls::CommandResult<AutostartStatus> set_autostart(const framework::App& app,
                                                         const framework::Window& window,
                                                         SetAutostartInput input,
                                                         DesktopSettingsState& state);

}  // namespace shell
