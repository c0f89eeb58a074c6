// The package download.
#include <string>

#include "updater/flows.hpp"
#include "updater/policy.hpp"

namespace updater {

FlowResult run_download(Service& service, const framework::App&, std::string_view candidate_id,
                        bool) {
  const bool named = service.inspect([&](const ServiceState& s) {
    return s.candidate && s.candidate->candidate_id == candidate_id;
  });
  if (!named) return std::unexpected(std::string(kUpdateCandidateExpired));
  // The transfer itself is not part of this build yet.
  return std::unexpected(
      std::string("NOT_AVAILABLE: download_update is not available in this build"));
}

}  // namespace updater
