// The opener component: hands a URL to the desktop's default handler for it (the browser for http
// and https) without naming a program. Reached through App::opener().
#pragma once

#include <expected>
#include <memory>

#include "framework/error.hpp"
#include "support/url.hpp"

namespace framework {

namespace detail {
class Core;
}

class Opener {
 public:
  explicit Opener(std::shared_ptr<detail::Core> core);

  // Starts the default handler for the URL's serialisation and returns without waiting for it to
  // finish. Fails when the opener component is not registered or no handler can be started.
  // Any thread; the backend is asked on the main thread.
  std::expected<void, Error> open_url(const support::Url& url) const;

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace framework
