// Desktop settings: the strict reader and the writer of "desktop-settings.json", and the two
// autostart commands.
#include "shell/desktop_settings.hpp"

#include <utility>

#include "page_calls/access.hpp"
#include "support/files.hpp"

namespace shell {
namespace {

// Turns the settings file into a DesktopSettings record and back, and serves the autostart
// commands from the copy in memory. Loading runs a bounded read, the strict parser and then the
// object or array reader; a failure at any stage ends in the defaults. Saving serializes the
// record and replaces the whole file. Both commands check the calling window before they take the
// lock in DesktopSettingsState, and set_autostart saves a copy once the lock is free.
constexpr std::string_view kAutostartKey = "autostartRequested";
constexpr std::string_view kTrayLocaleKey = "trayLocale";

// A `trayLocale` value: absent and null both mean none; anything but a string is invalid.
std::optional<std::optional<std::string>> read_tray_locale(const support::Json& value) {
  // The outer optional says whether the value is valid, the inner one whether there is a locale.
  // The inner type is spelled out because a bare nullopt would empty the outer one and turn null
  // into an invalid value.
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return std::nullopt;
}

std::optional<DesktopSettings> from_object(const support::Json& object) {
  // Repeated keys never get here: the strict reader refuses them.
  const auto autostart = object.find(std::string(kAutostartKey));
  // This key is required and must be a real boolean: {"trayLocale":"en"} and
  // {"autostartRequested":1} are both refused. Other unknown keys are passed over.
  if (autostart == object.end() || !autostart->is_boolean()) return std::nullopt;
  DesktopSettings settings;
  settings.autostart_requested = autostart->get<bool>();
  if (const auto locale = object.find(std::string(kTrayLocaleKey)); locale != object.end()) {
    auto read = read_tray_locale(*locale);
    // A locale of the wrong type refuses the whole record, even though the autostart value was
    // already read.
    if (!read) return std::nullopt;
    settings.tray_locale = std::move(*read);
  }
  return settings;
}

// The record's fields in order: [autostartRequested, trayLocale].
std::optional<DesktopSettings> from_array(const support::Json& array) {
  // The size is tested first because indexing a const JSON array past its end is undefined. [true,
  // null] is accepted as a wish without a locale; [true] alone is refused.
  if (array.size() != 2 || !array[0].is_boolean()) return std::nullopt;
  auto locale = read_tray_locale(array[1]);
  if (!locale) return std::nullopt;
  return DesktopSettings{.autostart_requested = array[0].get<bool>(),
                         .tray_locale = std::move(*locale)};
}

std::string error_text(const std::error_code& error) {
  return error.message();
}

}  // namespace

page_calls::CommandResult<std::filesystem::path> desktop_settings_path(const framework::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::unexpected(std::string("unknown path"));
  return *folder / kDesktopSettingsFileName;
}

std::optional<DesktopSettings> parse_desktop_settings(std::string_view bytes) {
  // The strict reader refuses a byte-order mark, repeated keys, nesting past its limit and
  // anything after the value but JSON white space.
  auto parsed = support::parse_strict(bytes);
  if (!parsed) return std::nullopt;
  if (parsed->is_object()) return from_object(*parsed);
  if (parsed->is_array()) return from_array(*parsed);
  return std::nullopt;
}

DesktopSettings load_desktop_settings(const std::filesystem::path& path) {
  // Links, FIFOs, devices and folders are unreadable files, never a hang.
  auto bytes = support::read_regular_file(path, kMaxDesktopSettingsBytes);
  if (!bytes) return {};
  // The result is all or nothing: one invalid field brings back the defaults for both.
  return parse_desktop_settings(*bytes).value_or(DesktopSettings{});
}

page_calls::CommandResult<std::string> serialize_desktop_settings(const DesktopSettings& settings) {
  support::OrderedJson record = support::OrderedJson::object();
  record[std::string(kAutostartKey)] = settings.autostart_requested;
  record[std::string(kTrayLocaleKey)] =
      settings.tray_locale ? support::OrderedJson(*settings.tray_locale) : support::OrderedJson();
  // The writer throws on a string that is not valid UTF-8. Caught here, the failure reaches
  // callers as an ordinary error value.
  try {
    return record.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

page_calls::CommandResult<> save_desktop_settings(const std::filesystem::path& path,
                                                  const DesktopSettings& settings) {
  // The folder comes first, as it may not exist yet on a first save.
  if (auto made = support::ensure_dir(path.parent_path()); !made) {
    return std::unexpected(error_text(made.error()));
  }
  // Serializing before the file is touched means that a record that cannot be written leaves the
  // old file as it was.
  auto bytes = serialize_desktop_settings(settings);
  if (!bytes) return std::unexpected(bytes.error());
  // Replaced, not rewritten in place: a crash or a full disk never leaves a truncated file that
  // would silently bring the defaults back on the next start.
  if (auto written = support::atomic_replace(path, *bytes); !written) {
    return std::unexpected(error_text(written.error()));
  }
  return {};
}

support::OrderedJson to_json(const AutostartStatus& status) {
  support::OrderedJson out = support::OrderedJson::object();
  out["enabled"] = status.enabled;
  out["requested"] = status.requested;
  out["supported"] = status.supported;
  // The key is always present, with null standing for no reason.
  out["reason"] = status.reason ? support::OrderedJson(*status.reason) : support::OrderedJson();
  return out;
}

page_calls::CommandResult<SetAutostartInput> read_set_autostart_input(const support::Json& value) {
  // Shared by the object and array forms, so a wrong type gives the same message in both.
  const auto field =
      [](const support::Json& enabled) -> page_calls::CommandResult<SetAutostartInput> {
    if (!enabled.is_boolean()) {
      return std::unexpected("invalid type: " + support::describe_value(enabled) +
                             ", expected a boolean");
    }
    return SetAutostartInput{.enabled = enabled.get<bool>()};
  };
  if (value.is_object()) {
    const auto enabled = value.find("enabled");
    // Only an absent key counts as missing. {"enabled": null} is found and gets the invalid type
    // message instead.
    if (enabled == value.end()) return std::unexpected(std::string("missing field `enabled`"));
    return field(*enabled);
  }
  if (value.is_array()) {
    if (value.empty()) {
      return std::unexpected(
          std::string("invalid length 0, expected struct SetAutostartInput with 1 element"));
    }
    // The first element's type is checked before the length: ["x", true] reports the type, while
    // [true, false] reports "invalid length 2".
    auto read = field(value[0]);
    if (read && value.size() > 1) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    }
    return read;
  }
  return std::unexpected("invalid type: " + support::describe_value(value) +
                         ", expected struct SetAutostartInput");
}

page_calls::CommandResult<AutostartStatus> get_autostart(const framework::App& /*app*/,
                                                         const framework::Window& window,
                                                         DesktopSettingsState& state) {
  if (auto allowed = page_calls::ensure_main_window_access(
          window, page_calls::MainWindowAccess::dashboard_only);
      !allowed) {
    return std::unexpected(allowed.error());
  }
  bool requested = false;
  {
    // The inner block keeps the lock just long enough to copy one flag; the answer is built
    // without it.
    auto settings = state.settings.lock();
    if (settings.poisoned()) return std::unexpected(std::string(kSettingsLockFailed));
    requested = settings->autostart_requested;
  }
  return AutostartStatus{.enabled = false,
                         .requested = requested,
                         .supported = false,
                         .reason = std::string(kAutostartNotBuiltInReason)};
}

page_calls::CommandResult<AutostartStatus> set_autostart(const framework::App& /*app*/,
                                                         const framework::Window& window,
                                                         SetAutostartInput input,
                                                         DesktopSettingsState& state) {
  if (auto allowed = page_calls::ensure_main_window_access(
          window, page_calls::MainWindowAccess::dashboard_only);
      !allowed) {
    return std::unexpected(allowed.error());
  }
  DesktopSettings copy;
  {
    auto settings = state.settings.lock();
    if (settings.poisoned()) return std::unexpected(std::string(kSettingsLockFailed));
    settings->autostart_requested = input.enabled;
    // The whole record is copied because saving replaces the whole file. Copying the flag alone
    // would lose the stored tray locale.
    copy = *settings;
  }
  // Written after the lock is released; memory keeps the new wish even when this fails.
  if (auto saved = save_desktop_settings(state.file_path, copy); !saved) {
    return std::unexpected(saved.error());
  }
  return AutostartStatus{.enabled = false,
                         .requested = input.enabled,
                         .supported = false,
                         .reason = std::string(kAutostartSavedReason)};
}

}  // namespace shell
