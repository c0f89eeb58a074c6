// The installation flow, step by step, with its waits: the user's answer, the page's save
// acknowledgement and local-host work, each watching the application's stop.
#include "updater/install.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "page_calls/access.hpp"
#include "page_calls/web_url.hpp"
#include "support/uuid.hpp"
#include "updater/manifest_request.hpp"
#include "updater/question.hpp"

namespace updater {
namespace {

// --- The main page ----------------------------------------------------------------------------

enum class PageKind { dashboard, sign_in };

// The framework's, the main-window check's and the web base URL's refusals are their own texts.
std::expected<PageKind, UpdateError> main_page_kind(const framework::App& app) {
  auto main = app.get_window(page_calls::kMainWindowLabel);
  if (!main) return failure(kUpdateMainWindowMissing);
  auto url = main->url();
  if (!url) return std::unexpected(external_update_error(std::move(url.error().message)));
  if (url->path().starts_with(page_calls::kDashboardPath)) {
    auto allowed =
        page_calls::ensure_main_window_access(*main, page_calls::MainWindowAccess::dashboard_only);
    if (!allowed) return std::unexpected(external_update_error(std::move(allowed.error())));
    return PageKind::dashboard;
  }
  auto base = page_calls::web_base_url(page_calls::kDashboardPath);
  if (!base) return std::unexpected(external_update_error(std::move(base.error())));
  if (page_calls::is_auth_page(*url, *base)) return PageKind::sign_in;
  return failure(kUpdateSaveStateUnknown);
}

// --- Outcomes of the waits ---------------------------------------------------------------------

// How a step of the installation ended: go on, the run is over (cancelled or stopping, both
// success), or the failure.
enum class Step { next, done };
using StepResult = std::expected<Step, UpdateError>;

bool stopping(const framework::App& app) {
  return app.stop_token().stop_requested();
}

// Sends the save event and waits for the page's answer: one timer of 10 seconds from the event
// on, in ticks of 100 ms. An answer, or the end of the channel, ends the wait at once; the cancel
// flag is looked at when a tick has passed without one.
StepResult save_handshake(Service& service, const framework::App& app,
                          const std::string& operation_id) {
  auto [sender, receiver] = support::make_one_shot<SaveAcknowledgement>();
  service.await_save_acknowledgement(std::move(sender));
  support::OrderedJson payload = support::OrderedJson::object();
  payload["operationId"] = operation_id;
  if (auto sent = app.emit(kUpdateSaveEvent, payload); !sent) {
    return std::unexpected(external_update_error(std::move(sent.error().message)));
  }
  // What cuts a tick short: the channel settling, or the application's stop.
  std::stop_source wake;
  std::stop_callback on_settled(receiver.settled(), [&] { wake.request_stop(); });
  std::stop_callback on_stop(app.stop_token(), [&] { wake.request_stop(); });
  framework::Clock& clock = app.clock();
  const auto started = clock.steady_now();
  for (;;) {
    if (stopping(app)) return Step::done;
    auto message = receiver.try_receive();
    if (message) {
      if (!*message) return std::unexpected(std::move(message->error()));
      return Step::next;
    }
    if (message.error() == support::OneShotEmpty::closed) {
      return failure(kUpdateSaveUnavailable);
    }
    const auto waited = clock.steady_now() - started;
    if (waited >= kSaveAcknowledgementTimeout) return failure(kUpdateSaveTimeout);
    const auto tick =
        std::min<std::chrono::nanoseconds>(kInstallTick, kSaveAcknowledgementTimeout - waited);
    if (clock.sleep_for(tick, wake.get_token()) && service.cancel().load()) {
      end_save_handshake(service, app);
      set_status(service, app, UpdateStatus::ready);
      return Step::done;
    }
  }
}

// "waitingForIdle" until no local-host work holds a lease (at once without a gate).
StepResult wait_for_local_tasks(Service& service, const framework::App& app,
                                const InstallHostGate* gate, bool holding) {
  set_status(service, app, UpdateStatus::waiting_for_idle);
  framework::Clock& clock = app.clock();
  const auto started = clock.steady_now();
  for (;;) {
    if (service.cancel().load()) {
      set_status(service, app, UpdateStatus::ready);
      clear_operation_id(service, app);
      return Step::done;
    }
    if (!holding || gate->is_idle()) return Step::next;
    if (std::chrono::floor<std::chrono::seconds>(clock.steady_now() - started) >=
        kLocalTasksTimeout) {
      return failure(kUpdateLocalTasksTimeout);
    }
    if (!clock.sleep_for(kInstallTick, app.stop_token())) return Step::done;
  }
}

// What the commit gives the installer's start: the release and its package, taken out of the
// candidate.
struct CommittedInstall {
  framework::Update update;
  framework::DownloadedPackage package;
};

// Under one hold of the state lock: the cancel flag, then the candidate's package and the
// preferences checked, and only then `expectedVersion` written, the package taken out and
// "installing" set; so a commit that fails leaves no `expectedVersion` behind for an installation
// that never started. None when the run was cancelled.
std::expected<std::optional<CommittedInstall>, UpdateError> commit(Service& service,
                                                                   const framework::App& app) {
  return service.transition(
      app, Logged::no,
      [&](ServiceState& s) -> std::expected<std::optional<CommittedInstall>, UpdateError> {
        UpdateState& state = s.state;
        if (service.cancel().load()) {
          state.status = UpdateStatus::ready;
          state.operation_id.reset();
          return std::nullopt;
        }
        if (!state.preferences) return failure(kUpdatePreferencesUnavailable);
        if (!s.candidate) return failure(kUpdateCandidateExpired);
        if (!s.candidate->package || !s.candidate->update.checked) return failure(kUpdateNotReady);
        Preferences next = *state.preferences;
        next.expected_version = state.version;
        if (auto stored = store_preferences(service, s, std::move(next)); !stored) {
          return std::unexpected(std::move(stored.error()));
        }
        state.status = UpdateStatus::installing;
        state.error.reset();
        return CommittedInstall{*s.candidate->update.checked,
                                std::move(*std::exchange(s.candidate->package, std::nullopt))};
      });
}

// The installer has started and the application is exiting: nothing more is published, and the
// caller's permit stays taken until the application stops.
void wait_for_exit(const framework::App& app) {
  app.restart();  // ignored once the exit is under way; a component that returned without one
  std::mutex mutex;
  std::condition_variable stopped;
  bool stop_seen = false;  // guarded by mutex
  std::stop_callback on_stop(app.stop_token(), [&] {
    {
      std::lock_guard lock(mutex);
      stop_seen = true;
    }
    stopped.notify_all();
  });
  std::unique_lock lock(mutex);
  stopped.wait(lock, [&] { return stop_seen; });
}

}  // namespace

std::string install_dialog_text(std::string_view version) {
  std::string text(kInstallDialogText);
  text.replace(text.find("{}"), 2, version);
  return text;
}

FlowResult run_install(Service& service, const framework::App& app, std::string_view candidate_id) {
  const ManifestSource source = service.source().manifest;
  // 1. A downloaded package for exactly this candidate.
  auto fingerprint = service.inspect([&](const ServiceState& s) -> std::optional<std::string> {
    if (!s.candidate || s.candidate->candidate_id != candidate_id || !s.candidate->package) {
      return std::nullopt;
    }
    return s.candidate->fingerprint;
  });
  if (!fingerprint) return failure(kUpdateNotReady);

  // 2. The server still offers it.
  if (auto verified =
          verify_candidate(service, app, source, *fingerprint,
                           new_update_operation(app.clock(), kReverificationBudget), false);
      !verified) {
    if (stopping(app)) return {};
    return std::unexpected(std::move(verified.error()));
  }

  // 3. The user agrees (no dialog once the application is stopping).
  if (stopping(app)) return {};
  switch (ask_ok_cancel(app, std::string(kInstallDialogTitle),
                        install_dialog_text(state_snapshot(service).version.value_or("")))) {
    case Answer::ok:
      break;
    case Answer::cancel:
    case Answer::stopped:
      return {};
    case Answer::closed:
      if (stopping(app)) return {};
      return failure(kUpdateConfirmationClosed);
  }

  // 4. Preparing.
  service.cancel().store(false);
  const std::string operation_id = support::new_uuid_v4();
  set_operation_id(service, app, operation_id);
  set_status(service, app, UpdateStatus::preparing);

  // 5. The gate's hold, where there is a gate; it ends on every way out but the installer's start.
  const InstallHostGate* gate = app.try_state<InstallHostGate>();
  std::shared_ptr<void> hold;
  if (gate != nullptr) {
    auto granted = gate->begin_update();
    if (!granted) return std::unexpected(external_update_error(std::move(granted.error())));
    hold = std::move(*granted);
  }

  // 6 and 7. The main page saves its work, unless it is a sign-in page.
  auto page = main_page_kind(app);
  if (!page) return std::unexpected(std::move(page.error()));
  if (*page == PageKind::dashboard) {
    auto saved = save_handshake(service, app, operation_id);
    if (!saved) {
      if (stopping(app)) return {};
      return std::unexpected(std::move(saved.error()));
    }
    if (*saved == Step::done) return {};
  }

  // 8. No local-host work left.
  auto idle = wait_for_local_tasks(service, app, gate, hold != nullptr);
  if (!idle) return std::unexpected(std::move(idle.error()));
  if (*idle == Step::done) return {};

  // 9. The server still offers it; a cancel here is no failure.
  if (auto verified = verify_candidate(service, app, source, *fingerprint,
                                       new_update_operation(app.clock(), kReverificationBudget),
                                       /*cancellable=*/true);
      !verified) {
    if (stopping(app)) return {};
    if (verified.error().code != kUpdateCancelled) {
      return std::unexpected(std::move(verified.error()));
    }
  }
  if (stopping(app)) return {};
  if (service.cancel().load()) {
    clear_operation_id(service, app);
    set_status(service, app, UpdateStatus::ready);
    return {};
  }

  // 10. The commit.
  auto committed = commit(service, app);
  if (!committed) return std::unexpected(std::move(committed.error()));
  if (!*committed) return {};

  // 11. The installer.
  std::expected<void, framework::UpdateComponentError> installed;
  try {
    installed = (*committed)->update.install((*committed)->package);
  } catch (const std::exception& fault) {
    return std::unexpected(external_update_error(fault.what()));
  }
  if (!installed) {
    return std::unexpected(
        update_error_with_detail(kUpdateInstall, std::move(installed.error().text)));
  }
  wait_for_exit(app);
  return {};
}

}  // namespace updater
