// The authority the program starts with, and the builders of the run-time capabilities. Their
// identifiers, windows and permissions are data (config/permissions/runtime-capabilities.json),
// checked at build time; only the origin is filled in here.
#include "context/capabilities.hpp"

#include <string>
#include <utility>

#include "permission_data.hpp"

namespace context {
namespace {

using permission_data::RuntimeCapability;

// Fails the build when the data has no capability of that identifier.
consteval const RuntimeCapability& runtime_capability(std::string_view identifier) {
  for (const auto& capability : permission_data::kRuntimeCapabilities) {
    if (capability.identifier == identifier) return capability;
  }
  throw "config/permissions/runtime-capabilities.json lacks a capability this program builds";
}

framework::Capability build(const RuntimeCapability& data, const support::Url& web_url) {
  framework::Capability capability;
  capability.identifier = std::string(data.identifier);
  capability.local = data.local;
  for (auto window : data.windows) capability.windows.emplace_back(window);
  // The origin's ASCII serialisation; the authority compares it as a tuple, never as a pattern.
  capability.remote_urls.emplace().push_back(web_url.origin().serialize());
  for (auto permission : data.permissions) capability.permissions.emplace_back(permission);
  return capability;
}

}  // namespace

framework::Authority permission_authority() {
  auto manifests = framework::builtin_manifests();
  manifests.emplace(std::string(framework::kAppManifestKey), app_manifest());
  return framework::Authority(std::move(manifests), compiled_grants());
}

framework::Capability configured_web_window_capability(const support::Url& web_url) {
  return build(runtime_capability("configured-web-window"), web_url);
}

framework::Capability configured_hub_window_capability(const support::Url& web_url) {
  return build(runtime_capability("configured-hub-window"), web_url);
}

framework::Capability preview_openers_capability(const support::Url& web_url) {
  return build(runtime_capability("preview-openers"), web_url);
}

framework::Capability preview_reader_capability(const support::Url& web_url) {
  return build(runtime_capability("preview-reader"), web_url);
}

}  // namespace context
