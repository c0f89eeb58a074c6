// The program's permission data: its own manifest and compiled grants (from config/permissions/),
// the authority the application starts with, and the four capabilities that setup adds for the
// web app's origin.
#pragma once

#include "framework/acl.hpp"
#include "support/url.hpp"

namespace context {

// The program's own manifest: an "allow-"/"deny-" pair for each of its commands.
framework::PermissionManifest app_manifest();
// What the program's local pages may call, resolved when the program was built.
framework::CompiledGrants compiled_grants();
// The framework's manifests with the program's, and the compiled grants.
framework::Authority permission_authority();

// Each admits the program's local pages and every page of `web_url`'s origin.
framework::Capability configured_web_window_capability(const support::Url& web_url);
framework::Capability configured_hub_window_capability(const support::Url& web_url);
framework::Capability preview_openers_capability(const support::Url& web_url);
framework::Capability preview_reader_capability(const support::Url& web_url);

}  // namespace context
