// Bodies of the asynchronous local-host commands.
#include "local_host/commands.hpp"

#include "local_host/remote_host.hpp"
#include "page_calls/access.hpp"
#include "page_calls/answer.hpp"
#include "page_calls/arguments.hpp"

namespace local_host {
namespace {

enum class Command { enable, authenticate, choose_folder };

// Arguments are read before access is checked, so a malformed call reports its argument error
// first. What remote_host returns is passed on as the error text, so no path through here answers
// with success.
page_calls::CommandResult<> run_command(framework::Invoke& call, Command command) {
  auto window = page_calls::extract_window(call);
  if (!window) return std::unexpected(window.error());
  auto ticket = page_calls::extract_string(call, "ticket");
  if (!ticket) return std::unexpected(ticket.error());
  std::string user_id;
  // Enabling takes no user, so its call may leave userId out; the other two commands fail without
  // it.
  if (command != Command::enable) {
    auto user = page_calls::extract_string(call, "userId");
    if (!user) return std::unexpected(user.error());
    user_id = std::move(*user);
  }
  if (auto access = page_calls::ensure_main_window_access(
          *window, page_calls::MainWindowAccess::dashboard_only);
      !access) {
    return std::unexpected(access.error());
  }

  // The state is looked up only after the access check. Its absence is reported as an unsupported
  // platform, with a separate text for enabling.
  const auto* state = call.app.try_state<LocalHostState>();
  if (state == nullptr) {
    return std::unexpected(std::string(command == Command::enable ? kUnsupportedPlatformDetail
                                                                  : kUnsupportedPlatform));
  }
  // The lease covers the remote step and ends before the answer goes out.
  auto lease = state->holder->gate->try_acquire_lease();
  if (!lease) return std::unexpected(lease.error());
  switch (command) {
    case Command::enable:
      return std::unexpected(remote_host::enable(*state, std::move(*ticket)));
    case Command::authenticate:
      return std::unexpected(
          remote_host::authenticate(*state, std::move(*ticket), std::move(user_id)));
    // Leaves the switch for the return below it, which gives the function a final return after all
    // cases.
    case Command::choose_folder:
      break;
  }
  return std::unexpected(
      remote_host::choose_folder(*state, std::move(*ticket), std::move(user_id)));
}

void run_and_answer(framework::Invoke& call, Command command) {
  // The command runs to its end as an argument, so its lease is already released when answer_call
  // starts.
  page_calls::answer_call(call.responder, run_command(call, command));
}

}  // namespace

void enable_local_host(framework::Invoke& call) {
  run_and_answer(call, Command::enable);
}

void authenticate_local_host(framework::Invoke& call) {
  run_and_answer(call, Command::authenticate);
}

void choose_local_folder(framework::Invoke& call) {
  run_and_answer(call, Command::choose_folder);
}

// A second command name for the same action, with the same arguments and answers.
void choose_working_directory(framework::Invoke& call) {
  choose_local_folder(call);
}

}  // namespace local_host
