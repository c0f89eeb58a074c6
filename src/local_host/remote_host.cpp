// Remote steps of the local-host commands on a platform without local execution.
#include "local_host/remote_host.hpp"

namespace local_host::remote_host {

std::string enable(const LocalHostState&, std::string) {
  return std::string(kUnsupportedPlatformDetail);
}

std::string authenticate(const LocalHostState&, std::string, std::string) {
  return std::string(kUnsupportedPlatformDetail);
}

std::string choose_folder(const LocalHostState&, std::string, std::string) {
  return std::string(kUnsupportedPlatform);
}

}  // namespace local_host::remote_host
