// The update service's start: the initial state from the preferences file, the program's update
// source and the wiring of the service and its background checks into the application.
#include "updater/startup.hpp"

#include <utility>

#include "support/development_ca.hpp"
#include "updater/background.hpp"
#include "updater/policy.hpp"

namespace updater {

UpdateState initial_update_state(const std::filesystem::path& preferences_path,
                                 const support::Version& running_version) {
  UpdateState state;
  state.current_version = support::to_string(running_version);
  std::optional<UpdateError> startup_error;
  if (auto read = read_update_preferences(preferences_path, running_version); !read) {
    startup_error = std::move(read.error());
  } else {
    Preferences preferences = std::move(*read);
    if (preferences.expected_version == state.current_version) {
      // The recorded installation took effect: forget it. Compared as text, so "v0.3.0" differs.
      preferences.expected_version.reset();
      if (auto written = write_update_preferences(preferences, preferences_path); !written) {
        startup_error = std::move(written.error());
      }
    } else if (preferences.expected_version) {
      startup_error =
          update_error_with_detail(kUpdateNotApplied, "expected " + *preferences.expected_version);
    }
    state.preferences = std::move(preferences);
  }
  state.status = startup_error ? UpdateStatus::failed : UpdateStatus::idle;
  if (startup_error) state.error = describe_update_error(*startup_error);
  return state;
}

UpdateSource program_update_source(const framework::App& app) {
  UpdateSource source{.manifest = program_manifest_source(),
                      .public_key = {},
                      .client_settings = {},
                      .installer_launcher = {}};
  const auto& plugins = app.config().plugins;
  if (auto updater = plugins.find("updater"); updater != plugins.end() && updater->is_object()) {
    if (auto key = updater->find("pubkey"); key != updater->end() && key->is_string()) {
      source.public_key = key->get<std::string>();
    }
  }
  source.public_key = update_public_key(source.public_key);
  if (auto extra_ca = support::extra_ca_from_environment()) {
    source.client_settings = [ca = *extra_ca](support::http::Settings settings) {
      settings.extra_ca_file = ca;
      return settings;
    };
  }
  return source;
}

std::expected<void, std::string> start_update_service(framework::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::unexpected(std::move(folder.error().message));
  const UpdateServiceOptions* options = app.try_state<UpdateServiceOptions>();
  auto preferences_path = *folder / kPreferencesFileName;
  UpdateState initial = initial_update_state(preferences_path, app.package_info().version);
  // Nothing is announced or logged at start: the page asks for the state when it is ready.
  app.manage<Service>(std::move(preferences_path), *folder / kDiagnosticLogFileName,
                      std::move(initial));
  Service& service = *app.try_state<Service>();
  service.set_source(options != nullptr && options->source ? *options->source
                                                           : program_update_source(app));
  if (options != nullptr && !options->background_checks) return {};
  // Drawn once for the whole run.
  const std::uint8_t b = options != nullptr && options->background_byte ? *options->background_byte
                                                                        : random_jitter_byte();
  start_background_checks(app, service, b);
  return {};
}

}  // namespace updater
