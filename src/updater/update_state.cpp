// The update state record's status words and JSON form.
#include "updater/update_state.hpp"

namespace updater {
namespace {

// Converts an UpdateState into the JSON object the page receives. update_state_to_json fills the
// object key by key, taking the status word from to_string and passing plain optional fields
// through optional_json. An empty optional becomes null, so its key is still present.
template <class T>
support::OrderedJson optional_json(const std::optional<T>& value) {
  return value ? support::OrderedJson(*value) : support::OrderedJson();
}

}  // namespace

std::string_view to_string(UpdateStatus status) noexcept {
  switch (status) {
    case UpdateStatus::idle:
      return "idle";
    case UpdateStatus::checking:
      return "checking";
    case UpdateStatus::up_to_date:
      return "upToDate";
    case UpdateStatus::waiting_for_stable:
      return "waitingForStable";
    case UpdateStatus::available:
      return "available";
    case UpdateStatus::downloading:
      return "downloading";
    case UpdateStatus::verifying:
      return "verifying";
    case UpdateStatus::ready:
      return "ready";
    case UpdateStatus::preparing:
      return "preparing";
    case UpdateStatus::waiting_for_idle:
      return "waitingForIdle";
    case UpdateStatus::installing:
      return "installing";
    case UpdateStatus::failed:
      return "failed";
    case UpdateStatus::channel_unavailable:
      return "channelUnavailable";
    case UpdateStatus::withdrawn:
      return "withdrawn";
    case UpdateStatus::distribution_paused:
      return "distributionPaused";
  }
  // Reached when the value matches none of the enumerators; the switch has no default, so a new
  // status needs its own case or it is shown as "failed".
  return "failed";
}

// The order of the assignments is the order of the keys, so moving a line changes the output. A
// default state gives 0 for "downloadedBytes" but null for "totalBytes": a count of zero and an
// unknown total stay distinct.
support::OrderedJson update_state_to_json(const UpdateState& state) {
  support::OrderedJson json = support::OrderedJson::object();
  json["protocolVersion"] = state.protocol_version;
  json["revision"] = state.revision;
  json["currentVersion"] = state.current_version;
  json["status"] = std::string(to_string(state.status));
  // Preferences need their own conversion, so they bypass optional_json but follow the same rule
  // of null when absent.
  json["preferences"] =
      state.preferences ? preferences_to_json(*state.preferences) : support::OrderedJson();
  json["candidateId"] = optional_json(state.candidate_id);
  json["version"] = optional_json(state.version);
  json["notes"] = optional_json(state.notes);
  json["downloadedBytes"] = state.downloaded_bytes;
  json["totalBytes"] = optional_json(state.total_bytes);
  json["lastChecked"] = optional_json(state.last_checked);
  json["error"] = optional_json(state.error);
  json["operationId"] = optional_json(state.operation_id);
  return json;
}

}  // namespace updater
