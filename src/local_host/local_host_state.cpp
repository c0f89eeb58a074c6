// The local-host state, its stop sequence, and `local_host_status` / `disconnect_local_host`.
#include "local_host/local_host_state.hpp"

#include "page_calls/access.hpp"

namespace local_host {

// Reports and stops the local-host connection on behalf of a dashboard page. Both commands check
// the calling window before they look up the managed state. Without that state the status still
// succeeds with default values, while the disconnect is refused with the unsupported text.
// Stopping works through shared flags and two separately locked records, the sessions first and
// then the connection.
support::OrderedJson to_json(const LocalHostStatus& status) {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? support::OrderedJson(*text) : support::OrderedJson(nullptr);
  };
  support::OrderedJson record = support::OrderedJson::object();
  record["protocolVersion"] = kLocalHostProtocolVersion;
  record["platformSupported"] = false;
  record["storageInitialized"] = status.storage_initialized;
  record["authenticatedDispatchAvailable"] = status.connected;
  record["deviceId"] = text_or_null(status.device_id);
  record["connected"] = status.connected;
  record["connectionError"] = text_or_null(status.connection_error);
  return record;
}

void cancel_all_sessions(SessionRegistry& registry) {
  auto sessions = registry.sessions.lock();
  if (sessions.poisoned()) return;
  // Raises each session's shared flag but leaves the entries in the map, so a second call simply
  // sets the same flags again.
  for (auto& [key, cancel] : *sessions) cancel->store(true);
}

void stop_local_host(LocalHostState& state) {
  // These two atomics change before a lock is taken, so the stop is signalled even when a broken
  // lock cuts the remaining steps short.
  state.generation->fetch_add(1);
  state.stop_flag->store(true);
  cancel_all_sessions(*state.sessions);
  auto connection = state.connection->lock();
  if (connection.poisoned()) return;
  // The connection error is left in place, so a later status call can still report it after the
  // disconnect.
  connection->connected = false;
  connection->device_id.reset();
}

page_calls::CommandResult<LocalHostStatus> local_host_status(const framework::App& app,
                                                             const framework::Window& window) {
  if (auto access = page_calls::ensure_main_window_access(
          window, page_calls::MainWindowAccess::dashboard_only);
      !access) {
    return std::unexpected(access.error());
  }
  LocalHostStatus status;
  if (auto* state = app.try_state<LocalHostState>()) {
    auto connection = state->connection->lock();
    // With a broken lock the defaults stay, so the page sees no device and no connection instead
    // of an error.
    if (!connection.poisoned()) {
      status.device_id = connection->device_id;
      status.connected = connection->connected;
      status.connection_error = connection->connection_error;
    }
  }
  // Depends on the update side's gate state being registered, not on the connection state read
  // above.
  status.storage_initialized = app.try_state<HostGateState>() != nullptr;
  return status;
}

page_calls::CommandResult<> disconnect_local_host(const framework::App& app,
                                                  const framework::Window& window) {
  if (auto access = page_calls::ensure_main_window_access(
          window, page_calls::MainWindowAccess::dashboard_only);
      !access) {
    return std::unexpected(access.error());
  }
  auto* state = app.try_state<LocalHostState>();
  if (state == nullptr) return std::unexpected(std::string(kUnsupportedPlatformDetail));
  stop_local_host(*state);
  return {};
}

}  // namespace local_host
