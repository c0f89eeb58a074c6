// The background checks: a loop started with the update service that waits 30 to 60 seconds and
// then checks about every six hours, silently, whenever automatic checks are on and no other
// update operation runs. Its waits come from one random byte b drawn once per process. Between
// cycles nothing runs and no thread waits: the next cycle is a task on the application's clock,
// dropped when the application stops.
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

// Sets the first cycle first_background_wait(b) from now. A cycle's first steps run on the main
// thread and only read: it is skipped without a trace when the state holds no preferences,
// automatic checks are off or another operation holds the permit. Otherwise the check runs on a
// worker with the permit (a failure handed to `fail_operation`), as a page's check does. The next
// cycle is set once the cycle's work has ended; the broken state lock ends the loop.
void start_background_checks(const framework::App& app, Service& service, std::uint8_t b);

}  // namespace updater
