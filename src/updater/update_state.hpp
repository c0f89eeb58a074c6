// The record the main page sees of the update service: `UpdateState`, its status words and its
// JSON form, the answer of `get_update_state` and the payload of "brambleton:update".
//
//   UpdateState state;  // revision 0, "idle", nothing known yet
//   update_state_to_json(state)  // {"protocolVersion":1,"revision":0,...,"operationId":null}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "updater/preferences.hpp"

namespace updater {

inline constexpr std::uint32_t kUpdateProtocolVersion = 1;

enum class UpdateStatus : std::uint8_t {
  idle,
  checking,
  up_to_date,
  waiting_for_stable,
  available,
  downloading,
  verifying,
  ready,
  preparing,
  waiting_for_idle,
  installing,
  failed,
  channel_unavailable,
  withdrawn,
  distribution_paused,
};

// The status word the page sees: "idle", "upToDate", "waitingForIdle", ...
std::string_view to_string(UpdateStatus status) noexcept;

// The record the page sees; written with exactly these 13 keys in this order, absent as null.
struct UpdateState {
  std::uint32_t protocol_version = kUpdateProtocolVersion;
  std::uint64_t revision = 0;
  std::string current_version;
  UpdateStatus status = UpdateStatus::idle;
  std::optional<Preferences> preferences;  // none only when reading them failed at start-up
  std::optional<std::string> candidate_id;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> last_checked;  // Unix seconds
  std::optional<std::string> error;
  std::optional<std::string> operation_id;  // a running download or confirmed installation

  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// The answer of `get_update_state` and the event's payload.
support::OrderedJson update_state_to_json(const UpdateState& state);

}  // namespace updater
