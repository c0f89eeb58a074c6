// The background check loop.
#include "updater/background.hpp"

#include "updater/flows.hpp"

namespace updater {

std::chrono::seconds first_background_wait(std::uint8_t b) noexcept {
  return std::chrono::seconds(30 + b % 31);
}

std::chrono::seconds background_period(std::uint8_t b) noexcept {
  return std::chrono::seconds(21600 + 3 * static_cast<unsigned>(b));
}

bool run_background_cycle(Service& service, const framework::App& app) {
  try {
    auto preferences = current_preferences(service);
    if (!preferences || !preferences->auto_check) return true;
    // Tried once: a running operation makes this cycle give way until the next one.
    auto permit = service.operation_lock().try_acquire();
    if (!permit) return true;
    if (auto checked = run_check(service, app); !checked) {
      report_flow_failure(service, app, checked.error());
    }
    return true;
  } catch (const UpdateStateFault&) {
    return false;
  }
}

void run_background_checks(const framework::App& app, Service& service, std::uint8_t b) {
  const std::stop_token stop = app.stop_token();
  if (!app.clock().sleep_for(first_background_wait(b), stop)) return;
  while (run_background_cycle(service, app)) {
    // Counted from the end of the cycle's work, whatever it took.
    if (!app.clock().sleep_for(background_period(b), stop)) return;
  }
}

std::expected<void, std::string> start_background_checks(const framework::App& app,
                                                         Service& service, std::uint8_t b) {
  // The handle and the service live as long as the application, which joins this thread when it
  // shuts down.
  auto started = app.start_thread(
      [handle = &app, service = &service, b] { run_background_checks(*handle, *service, b); });
  if (!started) return std::unexpected(std::move(started.error().message));
  return {};
}

}  // namespace updater
