// The background checks: a loop on a thread of its own, started with the update service, that
// waits 30 to 60 seconds and then checks about every six hours, silently, whenever automatic
// checks are on and no other update operation runs. Its waits come from one random byte b drawn
// once per process; they end at once when the application stops.
#pragma once

#include <chrono>
#include <cstdint>

#include "framework/app.hpp"
#include "updater/service.hpp"

namespace updater {

// 30 + (b mod 31) seconds before the first cycle.
std::chrono::seconds first_background_wait(std::uint8_t b) noexcept;
// 21600 + 3b seconds after each cycle's work.
std::chrono::seconds background_period(std::uint8_t b) noexcept;

// One cycle: skipped without a trace when the state holds no preferences, automatic checks are
// off or another operation holds the permit; otherwise the check, its failure handed to
// `fail_operation`. False when the broken state lock ended it (and with it the loop).
bool run_background_cycle(Service& service, const framework::App& app);

// The loop; returns when the application stops or an internal fault ends a cycle.
void run_background_checks(const framework::App& app, Service& service, std::uint8_t b);

// Starts the loop on a thread of its own; the system's text when no thread can be started.
std::expected<void, std::string> start_background_checks(const framework::App& app,
                                                         Service& service, std::uint8_t b);

}  // namespace updater
