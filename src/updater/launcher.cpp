// The update action launcher and the task it starts.
#include "updater/launcher.hpp"

#include <memory>
#include <utility>

#include "page_calls/access.hpp"
#include "updater/flows.hpp"

namespace updater {

bool report_flow_failure(Service& service, const framework::App& app, const UpdateError& failure) {
  // Stopping ends every flow where it stands; that is not the update's failure.
  if (app.stop_token().stop_requested()) return false;
  fail_operation(service, app, failure);
  return true;
}

page_calls::CommandResult<Service*> service_for(const framework::App& app,
                                                const framework::Window& window) {
  if (auto allowed = page_calls::ensure_main_window_access(
          window, page_calls::MainWindowAccess::dashboard_only);
      !allowed) {
    return std::unexpected(allowed.error());
  }
  Service* service = app.try_state<Service>();
  if (service == nullptr) return std::unexpected(std::string(kUpdateStateUnavailable));
  return service;
}

page_calls::CommandResult<> spawn_update_action(const framework::App& app,
                                                const framework::Window& window,
                                                UpdateAction action,
                                                std::optional<std::string> candidate_id) {
  auto found = service_for(app, window);
  if (!found) return std::unexpected(found.error());
  Service* service = *found;
  auto permit = service->operation_lock().try_acquire();
  if (!permit) return std::unexpected(std::string(kUpdateBusy));
  // Tasks are copyable; the permit is not. Shared here, it is given back when the task (or, when
  // the pool has stopped and drops it, the dropped task) goes.
  auto held = std::make_shared<support::SinglePermit::Permit>(std::move(*permit));
  // The handle lives as long as the application, whose shutdown joins the workers.
  app.spawn(
      [service, handle = &app, action, id = candidate_id.value_or(std::string()), held]() mutable {
        run_update_action(*service, *handle, action, id, std::move(*held));
      });
  return {};
}

void run_update_action(Service& service, const framework::App& app, UpdateAction action,
                       std::string_view candidate_id, support::SinglePermit::Permit permit) {
  try {
    FlowResult result;
    switch (action) {
      case UpdateAction::check:
        result = run_check(service, app);
        break;
      case UpdateAction::download:
        result = run_download(service, app, candidate_id, false);
        break;
      case UpdateAction::install:
        result = run_install(service, app, candidate_id);
        break;
    }
    // Published while the permit is still held: a page reacting at once may still meet "busy".
    if (!result) report_flow_failure(service, app, result.error());
  } catch (const UpdateStateFault&) {
    // The broken state lock ends the task; nothing more can be published.
  }
  { auto given_back = std::move(permit); }
}

}  // namespace updater
