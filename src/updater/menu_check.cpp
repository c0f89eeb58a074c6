// The tray menu's update check and its dialogs.
#include "updater/menu_check.hpp"

#include <string>

#include "updater/flows.hpp"
#include "updater/policy.hpp"
#include "updater/question.hpp"

namespace updater {
namespace {

// Shows an information dialog without a parent and does not wait for it.
void show(const framework::App& app, std::string title, std::string text) {
  (void)app.dialogs().message(framework::MessageDialog{.title = std::move(title),
                                                       .text = std::move(text),
                                                       .buttons = framework::MessageButtons::ok,
                                                       .kind = framework::MessageKind::info},
                              [](bool) {});
}

FlowResult expired() {
  return failure(kUpdateCandidateExpired);
}

// Returns the error of the first step that fails. Success with no value also covers a declined
// question, a stop of the application and statuses that have no dialog, so the caller shows
// nothing for those.
FlowResult menu_check(Service& service, const framework::App& app) {
  if (auto checked = run_check(service, app); !checked) return checked;
  const UpdateState found = state_snapshot(service);
  // The question is asked only for an available update. An absent version merely leaves a gap in
  // the text and does not end the flow.
  if (found.status == UpdateStatus::available &&
      ask_ok_cancel(app, app.package_info().name, download_question(found.version.value_or(""))) ==
          Answer::ok) {
    // The id comes from the snapshot taken before the question, so the download is tied to the
    // candidate the user agreed to.
    if (!found.candidate_id) return expired();
    if (auto downloaded = run_download(service, app, *found.candidate_id, false); !downloaded) {
      return downloaded;
    }
  }
  // The question and the download can take long; a stop that came meanwhile must not open a dialog
  // or start an installation.
  if (app.stop_token().stop_requested()) return {};
  // Read again because the download may have changed the state since the first snapshot.
  const UpdateState now = state_snapshot(service);
  const std::string& product = app.package_info().name;
  switch (now.status) {
    case UpdateStatus::up_to_date:
      show(app, product, std::string(kUpToDateText));
      break;
    case UpdateStatus::waiting_for_stable:
      show(app, product, std::string(kWaitingForStableText));
      break;
    // Also reached without a question when the check itself left the state at ready.
    case UpdateStatus::ready:
      if (!now.candidate_id) return expired();
      return run_install(service, app, *now.candidate_id);
    default:
      break;
  }
  return {};
}

}  // namespace

std::string download_question(std::string_view version) {
  return "Download Brambleton " + std::string(version) + "?";
}

void start_menu_update_check(const framework::App& app) {
  Service* service = app.try_state<Service>();
  if (service == nullptr) return;
  // The handle lives as long as the application, whose shutdown joins the workers.
  app.spawn([service, handle = &app] { check_from_menu(*service, *handle); });
}

void check_from_menu(Service& service, const framework::App& app) {
  // Does not wait: while another operation holds the permit, the user gets the busy text at once.
  auto permit = service.operation_lock().try_acquire();
  if (!permit) {
    show(app, app.package_info().name, std::string(kBusyText));
    return;
  }
  try {
    if (auto checked = menu_check(service, app); !checked) {
      if (report_flow_failure(service, app, checked.error())) {
        show(app, std::string(kUpdateDialogTitle), describe_update_error(checked.error()));
      }
    }
  } catch (const UpdateStateFault&) {
    // The broken state lock ends the check without a dialog.
  }
}

}  // namespace updater
