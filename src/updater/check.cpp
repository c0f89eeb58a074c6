// The update check.
#include <string>

#include "updater/flows.hpp"

namespace updater {

FlowResult run_check(Service&, const framework::App&) {
  return std::unexpected(
      std::string("NOT_AVAILABLE: check_for_updates is not available in this build"));
}

}  // namespace updater
