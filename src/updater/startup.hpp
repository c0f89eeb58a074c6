// The update service's start at setup: the state it starts in, where it reaches the update
// server, and the background checks.
//
//   if (auto started = start_update_service(app); !started) ...  // setup fails with the text
//
// Tests and the driver register UpdateServiceOptions in managed state before setup to point the
// service at a loopback server, fix the loop's random byte or leave the loop out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "support/semver.hpp"
#include "updater/service.hpp"

namespace updater {

// The state the service starts in: the preferences read from `preferences_path` (the defaults
// written when there is no file), and the start-up error: the read's text (no preferences), or
// "UPDATE_NOT_APPLIED: expected <v>" when the recorded installation did not take effect. An
// `expectedVersion` equal to the running version is cleared from the file. Status "failed" with
// an error, "idle" without.
UpdateState initial_update_state(const std::filesystem::path& preferences_path,
                                 const support::Version& running_version);

// The build's update server and signature key; in development builds also the extra CA of the
// environment.
UpdateSource program_update_source(const framework::App& app);

// What a test or the driver may register in managed state before setup to start the service
// differently. Absent in the program.
struct UpdateServiceOptions {
  std::optional<UpdateSource> source;  // instead of program_update_source
  // The background loop's random byte, instead of one drawn from the system's random source.
  std::optional<std::uint8_t> background_byte;
  // False keeps the background loop from being started (tests that drive time on their own).
  bool background_checks = true;
};

// Creates the service in the per-user folder, registers it in managed state and starts the
// background checks. Fails when the folder cannot be located; problems with the preferences start
// the service as "failed". Nothing is announced or logged.
std::expected<void, std::string> start_update_service(framework::App& app);

}  // namespace updater
