// The four capabilities that setup adds for the web app's origin: which window may call which
// command on the web app's pages (and on the local pages).
#pragma once

#include "framework/acl.hpp"
#include "support/url.hpp"

namespace context {

framework::Capability configured_web_window_capability(const support::Url& web_url);
framework::Capability configured_hub_window_capability(const support::Url& web_url);
framework::Capability preview_openers_capability(const support::Url& web_url);
framework::Capability preview_reader_capability(const support::Url& web_url);

}  // namespace context
