// The new-window handler shared by every window. URLs handed on are always the parsed
// serialisation, never the text a page supplied.
#include "page_calls/browser_links.hpp"

namespace page_calls {

bool is_web_scheme(const support::Url& url) {
  return url.scheme() == "http" || url.scheme() == "https";
}

framework::NewWindowResponse open_external_if_web(const framework::App& app,
                                                  const support::Url& url) {
  if (is_web_scheme(url)) (void)app.opener().open_url(url);
  return framework::NewWindowResponse::deny;
}

}  // namespace page_calls
