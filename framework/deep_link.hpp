// The deep-link component: URLs of the application's own schemes (configured under
// plugins."deep-link".desktop.schemes). It registers those schemes with the desktop for the current
// user, records the URL a launch was started with, and announces such URLs to its listeners.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/error.hpp"
#include "support/url.hpp"

namespace framework {

namespace detail {
class Backend;
}

class DeepLink {
 public:
  // Receives a URL event's payload: the JSON text of an array of URL serialisations.
  using Listener = std::function<void(const std::string& payload)>;

  // The schemes listed in the application's plugin settings.
  static std::vector<std::string> configured_schemes(const nlohmann::ordered_json& plugins);

  DeepLink(std::vector<std::string> schemes, std::string identifier, std::string product_name,
           std::shared_ptr<detail::Backend> backend);

  const std::vector<std::string>& schemes() const { return schemes_; }

  // Makes this program the current user's handler of every configured scheme.
  std::expected<void, Error> register_schemes() const;

  // The URLs recorded for this process: none yet, or the list.
  std::expected<std::optional<std::vector<support::Url>>, Error> current_urls() const;

  // A launch's command line, program path first. When exactly one argument follows the program
  // path and it parses as a URL of a configured scheme, that URL becomes the current one and the
  // listeners hear it, on this thread, after the component's lock has been released (so a
  // listener may ask for the current URLs). Any other command line changes nothing.
  void handle_cli(std::span<const std::string> args);

  // Listens to URL events for the life of the application.
  void on_open_urls(Listener listener);

 private:
  const std::vector<std::string> schemes_;
  const std::string identifier_;
  const std::string product_name_;
  const std::shared_ptr<detail::Backend> backend_;

  mutable std::mutex mutex_;
  std::optional<std::vector<support::Url>> current_;  // guarded by mutex_
  std::vector<Listener> listeners_;                   // guarded by mutex_
};

}  // namespace framework
