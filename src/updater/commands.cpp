// The update commands' common steps around their bodies.
#include "updater/commands.hpp"

#include "commands/access.hpp"
#include "commands/arguments.hpp"
#include "updater/launcher.hpp"
#include "updater/service.hpp"

namespace updater {
namespace {

// Runs a body on the main thread: a broken state lock there is answered, never fatal.
template <class Body>
auto answering_broken_state(Body&& body) -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const UpdateStateFault&) {
    return std::unexpected(std::string(kUpdateStateUnavailable));
  }
}

}  // namespace

commands::CommandResult<support::OrderedJson> get_update_state(const framework::App& app,
                                                               const framework::Window& window) {
  auto service = service_for(app, window);
  if (!service) return std::unexpected(service.error());
  return answering_broken_state([&]() -> commands::CommandResult<support::OrderedJson> {
    return update_state_to_json(state_snapshot(**service));
  });
}

commands::CommandResult<> cancel_update_action(const framework::App& app,
                                               const framework::Window& window,
                                               std::string_view operation_id) {
  auto service = service_for(app, window);
  if (!service) return std::unexpected(service.error());
  return answering_broken_state([&] { return cancel_operation(**service, app, operation_id); });
}

commands::CommandResult<> acknowledge_update_save(const framework::App& app,
                                                  const framework::Window& window,
                                                  std::string_view operation_id,
                                                  std::optional<std::string> error) {
  auto service = service_for(app, window);
  if (!service) return std::unexpected(service.error());
  return answering_broken_state(
      [&] { return record_save_acknowledgement(**service, operation_id, std::move(error)); });
}

commands::CommandResult<> set_update_preferences(const framework::App& app,
                                                 const framework::Window& window,
                                                 UpdateChannel channel, bool auto_check,
                                                 bool auto_download) {
  auto service = service_for(app, window);
  if (!service) return std::unexpected(service.error());
  return answering_broken_state(
      [&] { return apply_update_preferences(**service, app, channel, auto_check, auto_download); });
}

commands::CommandResult<> snooze_update(const framework::App& app, const framework::Window& window,
                                        std::string_view candidate_id) {
  auto service = service_for(app, window);
  if (!service) return std::unexpected(service.error());
  return answering_broken_state([&] { return snooze_candidate(**service, app, candidate_id); });
}

commands::CommandResult<> check_for_updates(const framework::App& app,
                                            const framework::Window& window) {
  return spawn_update_action(app, window, UpdateAction::check, std::nullopt);
}

commands::CommandResult<> download_update(const framework::App& app,
                                          const framework::Window& window,
                                          std::string candidate_id) {
  return spawn_update_action(app, window, UpdateAction::download, std::move(candidate_id));
}

commands::CommandResult<> install_update(const framework::App& app, const framework::Window& window,
                                         std::string candidate_id) {
  return spawn_update_action(app, window, UpdateAction::install, std::move(candidate_id));
}

commands::CommandResult<UpdateChannel> read_update_channel_argument(const support::Json& value) {
  auto index = commands::read_unit_variant(
      value, {to_string(UpdateChannel::stable), to_string(UpdateChannel::preview)});
  if (!index) return std::unexpected(index.error());
  return *index == 0 ? UpdateChannel::stable : UpdateChannel::preview;
}

}  // namespace updater
