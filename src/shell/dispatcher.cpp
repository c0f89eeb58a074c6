// The command dispatcher and the wrappers of the program's own commands.
#include "shell/dispatcher.hpp"

#include <array>
#include <functional>

#include "companion/hub_window.hpp"
#include "companion/preview_window.hpp"
#include "local_host/commands.hpp"
#include "local_host/local_host_state.hpp"
#include "page_calls/answer.hpp"
#include "page_calls/arguments.hpp"
#include "shell/desktop_info.hpp"
#include "shell/desktop_settings.hpp"
#include "shell/link_policy.hpp"
#include "shell/main_window.hpp"
#include "shell/titlebar.hpp"
#include "shell/tray.hpp"
#include "updater/commands.hpp"

namespace shell {
namespace {

using page_calls::answer_call;
using page_calls::CommandResult;
using page_calls::extract_bool;
using page_calls::extract_member;
using page_calls::extract_optional_string;
using page_calls::extract_state;
using page_calls::extract_string;
using page_calls::extract_window;
using page_calls::invalid_args;

using Wrapper = void (*)(framework::Invoke& call);

// Matches an incoming call's name against a fixed table and runs that row's wrapper, in place or
// as a spawned task. Most wrappers are built by `answered` from a `_command` function, which
// extracts the arguments, calls the real command and returns a result that `answered` then sends
// to the responder. The rows marked as_task name local_host functions directly, and these receive
// the call itself. In the `_command` functions the window is extracted first and the first failure
// ends the call, so the order of extraction decides which error a page sees.
enum class Runs { synchronously, as_task };

// One row of the dispatch table. The wrapper is a plain function pointer, so rows carry no state
// of their own and the whole table can be a compile-time constant.
struct Command {
  std::string_view name;
  Runs runs;
  Wrapper wrapper;
};

// The simplest form of the pattern: the window is dereferenced only after its check, and an
// extraction error is passed on unchanged as the command's answer.
CommandResult<support::OrderedJson> desktop_info_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  return desktop_info(call.app, *window);
}

CommandResult<support::OrderedJson> local_host_status_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  auto status = local_host::local_host_status(call.app, *window);
  if (!status) return std::unexpected(status.error());
  // The command answers a struct, so it is turned into JSON here, and only after the error case
  // has been dealt with.
  return local_host::to_json(*status);
}

CommandResult<> disconnect_local_host_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  return local_host::disconnect_local_host(call.app, *window);
}

CommandResult<> desktop_titlebar_action_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  auto member = extract_member(call, "action");
  if (!member) return std::unexpected(member.error());
  // The first dereference opens the checked result, the second reaches the JSON value it refers
  // to. The same double step appears wherever a member or a state is used below.
  auto action = read_titlebar_action(**member);
  // The reader reports only what is wrong with the value. The argument and command names are added
  // here, where both are known.
  if (!action) return std::unexpected(invalid_args("action", call.command, action.error()));
  return desktop_titlebar_action(call.app, *window, *action);
}

CommandResult<> show_main_window_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  return show_main_window(call.app, *window);
}

CommandResult<support::OrderedJson> get_autostart_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // The state is extracted before get_autostart makes its access check, so a failure here is
  // answered ahead of an access refusal.
  auto state = extract_state<DesktopSettingsState>(call, "state");
  if (!state) return std::unexpected(state.error());
  auto status = get_autostart(call.app, *window, **state);
  if (!status) return std::unexpected(status.error());
  return to_json(*status);
}

CommandResult<support::OrderedJson> set_autostart_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  auto member = extract_member(call, "input");
  if (!member) return std::unexpected(member.error());
  // Input is read before the state is looked up, so when both would fail the page gets the error
  // about its input.
  auto input = read_set_autostart_input(**member);
  if (!input) return std::unexpected(invalid_args("input", call.command, input.error()));
  auto state = extract_state<DesktopSettingsState>(call, "state");
  if (!state) return std::unexpected(state.error());
  // The managed state is passed by reference, not copied: the change must land in the record that
  // get_autostart later reads.
  auto status = set_autostart(call.app, *window, *input, **state);
  if (!status) return std::unexpected(status.error());
  return to_json(*status);
}

CommandResult<> open_external_url_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // Only the extraction is checked here. The text goes on as it came, without this wrapper judging
  // the address.
  auto url = extract_string(call, "url");
  if (!url) return std::unexpected(url.error());
  return open_external_url(call.app, *window, *url);
}

// No permission names this command, so no page reaches it; it is complete all the same.
CommandResult<> sync_tray_locale_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  auto locale = extract_string(call, "locale");
  if (!locale) return std::unexpected(locale.error());
  // Two separate states are needed, the tray menu and the settings. Both must be at hand before
  // the command starts, so a failed lookup of the second leaves the first untouched.
  auto tray = extract_state<TrayMenu>(call, "tray");
  if (!tray) return std::unexpected(tray.error());
  auto state = extract_state<DesktopSettingsState>(call, "state");
  if (!state) return std::unexpected(state.error());
  return sync_tray_locale(*window, *locale, **tray, **state);
}

CommandResult<> hub_window_action_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // Unlike the title bar's action, this one stays plain text. An unknown action is therefore not
  // turned into an argument error by this wrapper.
  auto action = extract_string(call, "action");
  if (!action) return std::unexpected(action.error());
  return companion::hub_window_action(call.app, *window, *action);
}

CommandResult<> hub_window_send_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // The message is handed over as a raw JSON value of whatever shape; no reader runs on it here.
  auto message = extract_member(call, "message");
  if (!message) return std::unexpected(message.error());
  return companion::hub_window_send(call.app, *window, **message);
}

CommandResult<> open_file_preview_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  auto member = extract_member(call, "file");
  if (!member) return std::unexpected(member.error());
  // The member is read into a record of its own, which is then moved into the command, so `file`
  // must not be used after that call.
  auto file = companion::read_preview_file(**member);
  if (!file) return std::unexpected(invalid_args("file", call.command, file.error()));
  return companion::open_file_preview(call.app, *window, std::move(*file));
}

CommandResult<support::OrderedJson> read_file_preview_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // The state comes before the id here, the reverse of set_autostart's order, so a failed state
  // lookup hides a bad id.
  auto state = extract_state<companion::PreviewState>(call, "state");
  if (!state) return std::unexpected(state.error());
  auto id = extract_string(call, "id");
  if (!id) return std::unexpected(id.error());
  return companion::read_file_preview(*window, **state, *id);
}

CommandResult<> close_file_preview_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  return companion::close_file_preview(call.app, *window);
}

CommandResult<support::OrderedJson> get_update_state_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // The command already answers ordered JSON, so no conversion step is needed and its result, good
  // or bad, is returned whole.
  return updater::get_update_state(call.app, *window);
}

// Both cancel commands: either one cancels whichever operation is running.
CommandResult<> cancel_update_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // Both table rows lead here, so a page passes the same `operationId` argument whichever of the
  // two names it calls.
  auto operation_id = extract_string(call, "operationId");
  if (!operation_id) return std::unexpected(operation_id.error());
  return updater::cancel_update_action(call.app, *window, *operation_id);
}

CommandResult<> acknowledge_update_save_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  auto operation_id = extract_string(call, "operationId");
  if (!operation_id) return std::unexpected(operation_id.error());
  // Here `error` is the page's own argument, while error.error() is the failure to read that
  // argument. Only the latter ends the call early.
  auto error = extract_optional_string(call, "error");
  if (!error) return std::unexpected(error.error());
  return updater::acknowledge_update_save(call.app, *window, *operation_id, std::move(*error));
}

CommandResult<> set_update_preferences_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // All three preferences are read before the one call that applies them. A bad `autoDownload`
  // therefore changes nothing, even when the channel and `autoCheck` were fine.
  auto member = extract_member(call, "channel");
  if (!member) return std::unexpected(member.error());
  auto channel = updater::read_update_channel_argument(**member);
  if (!channel) return std::unexpected(invalid_args("channel", call.command, channel.error()));
  auto auto_check = extract_bool(call, "autoCheck");
  if (!auto_check) return std::unexpected(auto_check.error());
  auto auto_download = extract_bool(call, "autoDownload");
  if (!auto_download) return std::unexpected(auto_download.error());
  return updater::set_update_preferences(call.app, *window, *channel, *auto_check, *auto_download);
}

CommandResult<> snooze_update_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // The id is only extracted as text here; whether it names a current candidate is not looked at
  // before the command is called.
  auto candidate_id = extract_string(call, "candidateId");
  if (!candidate_id) return std::unexpected(candidate_id.error());
  return updater::snooze_update(call.app, *window, *candidate_id);
}

CommandResult<> check_for_updates_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // The table runs this synchronously, so handle_ipc_invoke does not return before this call has.
  return updater::check_for_updates(call.app, *window);
}

CommandResult<> download_update_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  auto candidate_id = extract_string(call, "candidateId");
  if (!candidate_id) return std::unexpected(candidate_id.error());
  // The wrapper has no further use for the id and gives its text away; it must not be read after
  // this line.
  return updater::download_update(call.app, *window, std::move(*candidate_id));
}

CommandResult<> install_update_command(framework::Invoke& call) {
  auto window = extract_window(call);
  if (!window) return std::unexpected(window.error());
  // Takes the same argument as the download command, and a failed extraction returns before any
  // installing is asked for.
  auto candidate_id = extract_string(call, "candidateId");
  if (!candidate_id) return std::unexpected(candidate_id.error());
  return updater::install_update(call.app, *window, std::move(*candidate_id));
}

// A wrapper that answers the call with what the command returned.
template <auto command>
void answered(framework::Invoke& call) {
  // Success and failure both pass through this one line, so a `_command` function must return its
  // result and leave the responder alone; answering there as well would answer the call twice.
  answer_call(call.responder, command(call));
}

// Each constant is a separate instance of the template with the plain Wrapper signature, which
// lets these sit in the table beside the local_host functions. A new synchronous command needs its
// `_command` function, a constant here and a row below.
constexpr Wrapper wrap_desktop_info = answered<desktop_info_command>;
constexpr Wrapper wrap_local_host_status = answered<local_host_status_command>;
constexpr Wrapper wrap_disconnect_local_host = answered<disconnect_local_host_command>;
constexpr Wrapper wrap_desktop_titlebar_action = answered<desktop_titlebar_action_command>;
constexpr Wrapper wrap_show_main_window = answered<show_main_window_command>;
constexpr Wrapper wrap_get_autostart = answered<get_autostart_command>;
constexpr Wrapper wrap_set_autostart = answered<set_autostart_command>;
constexpr Wrapper wrap_open_external_url = answered<open_external_url_command>;
constexpr Wrapper wrap_sync_tray_locale = answered<sync_tray_locale_command>;
constexpr Wrapper wrap_hub_window_action = answered<hub_window_action_command>;
constexpr Wrapper wrap_hub_window_send = answered<hub_window_send_command>;
constexpr Wrapper wrap_open_file_preview = answered<open_file_preview_command>;
constexpr Wrapper wrap_read_file_preview = answered<read_file_preview_command>;
constexpr Wrapper wrap_close_file_preview = answered<close_file_preview_command>;
constexpr Wrapper wrap_get_update_state = answered<get_update_state_command>;
constexpr Wrapper wrap_cancel_update = answered<cancel_update_command>;
constexpr Wrapper wrap_acknowledge_update_save = answered<acknowledge_update_save_command>;
constexpr Wrapper wrap_set_update_preferences = answered<set_update_preferences_command>;
constexpr Wrapper wrap_snooze_update = answered<snooze_update_command>;
constexpr Wrapper wrap_check_for_updates = answered<check_for_updates_command>;
constexpr Wrapper wrap_download_update = answered<download_update_command>;
constexpr Wrapper wrap_install_update = answered<install_update_command>;

// The count must change together with the rows. One row too many does not compile, but one too few
// does, and leaves a last row with an empty name and a null wrapper. Names must be unique, because
// the search stops at the first match. A function that answers the call itself goes in directly,
// without `answered`.
constexpr std::array<Command, 27> kDispatchTable{{
    {"get_update_state", Runs::synchronously, wrap_get_update_state},
    {"check_for_updates", Runs::synchronously, wrap_check_for_updates},
    {"download_update", Runs::synchronously, wrap_download_update},
    {"install_update", Runs::synchronously, wrap_install_update},
    {"cancel_update_download", Runs::synchronously, wrap_cancel_update},
    {"cancel_update_install", Runs::synchronously, wrap_cancel_update},
    {"acknowledge_update_save", Runs::synchronously, wrap_acknowledge_update_save},
    {"set_update_preferences", Runs::synchronously, wrap_set_update_preferences},
    {"snooze_update", Runs::synchronously, wrap_snooze_update},
    {"desktop_info", Runs::synchronously, wrap_desktop_info},
    {"desktop_titlebar_action", Runs::synchronously, wrap_desktop_titlebar_action},
    {"show_main_window", Runs::synchronously, wrap_show_main_window},
    {"get_autostart", Runs::synchronously, wrap_get_autostart},
    {"set_autostart", Runs::synchronously, wrap_set_autostart},
    {"open_external_url", Runs::synchronously, wrap_open_external_url},
    {"sync_tray_locale", Runs::synchronously, wrap_sync_tray_locale},
    {"local_host_status", Runs::synchronously, wrap_local_host_status},
    {"disconnect_local_host", Runs::synchronously, wrap_disconnect_local_host},
    {"enable_local_host", Runs::as_task, local_host::enable_local_host},
    {"authenticate_local_host", Runs::as_task, local_host::authenticate_local_host},
    {"choose_local_folder", Runs::as_task, local_host::choose_local_folder},
    {"choose_working_directory", Runs::as_task, local_host::choose_working_directory},
    {"hub_window_action", Runs::synchronously, wrap_hub_window_action},
    {"hub_window_send", Runs::synchronously, wrap_hub_window_send},
    {"open_file_preview", Runs::synchronously, wrap_open_file_preview},
    {"read_file_preview", Runs::synchronously, wrap_read_file_preview},
    {"close_file_preview", Runs::synchronously, wrap_close_file_preview},
}};

// Computed from the table at compile time, so the list cannot drift from it and keeps its order:
// the first entry is "get_update_state". The views point at string literals, which live as long as
// the program.
constexpr auto kNames = [] {
  std::array<std::string_view, kDispatchTable.size()> names{};
  for (std::size_t i = 0; i < kDispatchTable.size(); ++i) names[i] = kDispatchTable[i].name;
  return names;
}();

}  // namespace

// The span refers to a constant with static storage, so callers may keep it for the whole run.
std::span<const std::string_view> own_command_names() {
  return kNames;
}

// The return value says whether the name belongs to this table, not whether the command succeeded;
// a command's failure reaches the page through the responder.
bool handle_ipc_invoke(framework::Invoke& call) {
  for (const auto& command : kDispatchTable) {
    // The match is exact and case-sensitive, so "Desktop_Info" finds no row.
    if (command.name != call.command) continue;
    if (command.runs == Runs::synchronously) {
      command.wrapper(call);
    } else {
      // The task owns a copy of the call because it may run after the caller's reference has
      // ended. The lambda is mutable since wrappers take a non-const Invoke. True is returned
      // without waiting for the task, so the answer may come later.
      call.app.spawn(
          [task_call = call, wrapper = command.wrapper]() mutable { wrapper(task_call); });
    }
    return true;
  }
  // Nothing has been sent to the responder at this point, so an unknown name is left to the caller
  // to answer.
  return false;
}

}  // namespace shell
