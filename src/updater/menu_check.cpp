// The tray menu's update check and its dialogs.
#include "updater/menu_check.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "updater/flows.hpp"
#include "updater/policy.hpp"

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

// Where the answer of the one awaited dialog arrives. The handler that holds it answers false if
// it is dropped uncalled (the dialog ended without any answer).
struct Reply {
  std::mutex mutex;
  std::condition_variable_any arrived;
  std::optional<bool> answer;  // guarded by mutex
};

class ReplyHandler {
 public:
  explicit ReplyHandler(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
  ReplyHandler(ReplyHandler&& other) noexcept = default;
  ReplyHandler& operator=(ReplyHandler&&) = delete;
  ~ReplyHandler() { deliver(false); }
  void operator()(bool ok) { deliver(ok); }

 private:
  void deliver(bool ok) {
    if (!reply_) return;
    auto reply = std::exchange(reply_, nullptr);
    {
      std::lock_guard lock(reply->mutex);
      reply->answer = ok;
    }
    reply->arrived.notify_all();
  }
  std::shared_ptr<Reply> reply_;
};

// Asks with OK and Cancel and waits for the answer: true for OK only. Ends with false when the
// application stops while it waits.
bool ask(const framework::App& app, std::string text) {
  auto reply = std::make_shared<Reply>();
  (void)app.dialogs().message(
      framework::MessageDialog{.title = app.package_info().name,
                               .text = std::move(text),
                               .buttons = framework::MessageButtons::ok_cancel,
                               .kind = framework::MessageKind::info},
      ReplyHandler(reply));
  std::unique_lock lock(reply->mutex);
  const std::stop_token stop = app.stop_token();
  reply->arrived.wait(lock, stop, [&] { return reply->answer.has_value(); });
  return reply->answer.value_or(false);
}

FlowResult expired() {
  return std::unexpected(std::string(kUpdateCandidateExpired));
}

FlowResult menu_check(Service& service, const framework::App& app) {
  if (auto checked = run_check(service, app); !checked) return checked;
  const UpdateState found = state_snapshot(service);
  if (found.status == UpdateStatus::available &&
      ask(app, download_question(found.version.value_or("")))) {
    if (!found.candidate_id) return expired();
    if (auto downloaded = run_download(service, app, *found.candidate_id, false); !downloaded) {
      return downloaded;
    }
  }
  if (app.stop_token().stop_requested()) return {};
  const UpdateState now = state_snapshot(service);
  const std::string& product = app.package_info().name;
  switch (now.status) {
    case UpdateStatus::up_to_date:
      show(app, product, std::string(kUpToDateText));
      break;
    case UpdateStatus::waiting_for_stable:
      show(app, product, std::string(kWaitingForStableText));
      break;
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
  auto permit = service.operation_lock().try_acquire();
  if (!permit) {
    show(app, app.package_info().name, std::string(kBusyText));
    return;
  }
  try {
    if (auto checked = menu_check(service, app); !checked) {
      if (report_flow_failure(service, app, checked.error())) {
        show(app, std::string(kUpdateDialogTitle), checked.error());
      }
    }
  } catch (const UpdateStateFault&) {
    // The broken state lock ends the check without a dialog.
  }
}

}  // namespace updater
