// The background check loop, as tasks on the application's clock.
#include "updater/background.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "support/single_permit.hpp"
#include "updater/flows.hpp"

namespace updater {
namespace {

void set_next_cycle(const framework::App& app, Service& service, std::uint8_t b,
                    std::chrono::nanoseconds wait);

// The check of a cycle that got the permit, on a worker; false when the broken state lock ended it.
bool run_background_check(Service& service, const framework::App& app,
                          support::SinglePermit::Permit permit) {
  try {
    if (auto checked = run_check(service, app); !checked) {
      report_flow_failure(service, app, checked.error());
    }
  } catch (const UpdateStateFault&) {
    return false;
  }
  { auto given_back = std::move(permit); }
  return true;
}

// The cycle that is due, on the main thread.
void run_due_cycle(const framework::App& app, Service& service, std::uint8_t b) {
  std::optional<support::SinglePermit::Permit> permit;
  try {
    auto preferences = current_preferences(service);
    // Tried once: a running operation makes this cycle give way until the next one.
    if (preferences && preferences->auto_check) permit = service.operation_lock().try_acquire();
  } catch (const UpdateStateFault&) {
    return;
  }
  if (!permit) {
    set_next_cycle(app, service, b, background_period(b));
    return;
  }
  // Tasks are copyable; the permit is not. Shared here, it is given back when the task (or, when
  // the pool has stopped and drops it, the dropped task) goes.
  auto held = std::make_shared<support::SinglePermit::Permit>(std::move(*permit));
  app.spawn([handle = &app, service = &service, b, held] {
    // Counted from the end of the cycle's work, whatever it took.
    if (run_background_check(*service, *handle, std::move(*held))) {
      set_next_cycle(*handle, *service, b, background_period(b));
    }
  });
}

void set_next_cycle(const framework::App& app, Service& service, std::uint8_t b,
                    std::chrono::nanoseconds wait) {
  // The handle and the service live as long as the application, which drops the task when it
  // stops.
  app.run_on_main_thread_after(
      wait, [handle = &app, service = &service, b] { run_due_cycle(*handle, *service, b); });
}

}  // namespace

std::chrono::seconds first_background_wait(std::uint8_t b) noexcept {
  return std::chrono::seconds(30 + b % 31);
}

std::chrono::seconds background_period(std::uint8_t b) noexcept {
  return std::chrono::seconds(21600 + 3 * static_cast<unsigned>(b));
}

void start_background_checks(const framework::App& app, Service& service, std::uint8_t b) {
  set_next_cycle(app, service, b, first_background_wait(b));
}

}  // namespace updater
