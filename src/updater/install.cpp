// The installation.
#include <string>

#include "updater/flows.hpp"

namespace updater {

inline constexpr std::string_view kUpdateNotReady = "UPDATE_NOT_READY";

FlowResult run_install(Service& service, const framework::App&, std::string_view candidate_id) {
  const bool ready = service.inspect([&](const ServiceState& s) {
    return s.candidate && s.candidate->candidate_id == candidate_id && s.candidate->package;
  });
  if (!ready) return std::unexpected(std::string(kUpdateNotReady));
  // The installation itself is not part of this build yet.
  return std::unexpected(
      std::string("NOT_AVAILABLE: install_update is not available in this build"));
}

}  // namespace updater
