// Links that leave the web app's windows: http(s) links go to the system browser, and no page ever
// opens a window of its own. Every window's new-window handler is open_external_if_web.
#pragma once

#include "framework/app.hpp"
#include "support/url.hpp"

namespace page_calls {

// http or https: the only schemes handed to the system browser.
bool is_web_scheme(const support::Url& url);

// The new-window handler of every window: http(s) links go to the browser (a failure to open one
// is dropped), nothing else opens, and no window is ever created.
framework::NewWindowResponse open_external_if_web(const framework::App& app,
                                                  const support::Url& url);

}  // namespace page_calls
