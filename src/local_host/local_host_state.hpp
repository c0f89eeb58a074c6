// The local-host bridge's managed state and its two synchronous commands. This platform never
// registers the state, so the commands answer that local execution is not supported here; the
// registered branch is kept for the platforms that have it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "local_host/host_gate.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"
#include "support/poison_mutex.hpp"

namespace local_host {

inline constexpr std::string_view kUnsupportedPlatform = "UNSUPPORTED_PLATFORM";
inline constexpr std::string_view kUnsupportedPlatformDetail =
    "UNSUPPORTED_PLATFORM: Local execution currently requires macOS.";
inline constexpr std::uint32_t kLocalHostProtocolVersion = 2;

struct HostConnectionInfo {
  std::optional<std::string> device_id;
  std::optional<std::string> session_label;  // kept with the record, never reported
  std::optional<std::string> connection_error;
  bool connected = false;
};

struct SessionRegistry {
  support::PoisonMutex<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> sessions;
};

// Every member is shared, so copies of the state see the same values.
struct LocalHostState {
  std::shared_ptr<HostGateHolder> holder = std::make_shared<HostGateHolder>();
  std::shared_ptr<support::PoisonMutex<HostConnectionInfo>> connection =
      std::make_shared<support::PoisonMutex<HostConnectionInfo>>();
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SessionRegistry> sessions = std::make_shared<SessionRegistry>();
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct LocalHostStatus {
  bool storage_initialized = false;
  std::optional<std::string> device_id;
  bool connected = false;
  std::optional<std::string> connection_error;
};

support::OrderedJson to_json(const LocalHostStatus& status);

void cancel_all_sessions(SessionRegistry& registry);
void stop_local_host(LocalHostState& state);

page_calls::CommandResult<LocalHostStatus> local_host_status(const framework::App& app,
                                                             const framework::Window& window);
page_calls::CommandResult<> disconnect_local_host(const framework::App& app,
                                                  const framework::Window& window);

}  // namespace local_host
