// The headless backend's class and the backend an application runs on when it is given none.
#include "framework/backends/headless/backend.hpp"

#include <memory>
#include <utility>

namespace framework::headless {

HeadlessBackend::HeadlessBackend(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}

std::expected<void, Error> HeadlessBackend::note_call(std::string_view /*operation*/,
                                                      std::string_view /*label*/,
                                                      const CallArgument& /*argument*/) {
  return {};
}

}  // namespace framework::headless

namespace framework::detail {

// An application given no backend runs headless in real time, on the desktop session's own
// opener, single instance, URL schemes and languages.
std::shared_ptr<Backend> make_default_backend() {
  return std::make_shared<headless::HeadlessBackend>();
}

}  // namespace framework::detail
