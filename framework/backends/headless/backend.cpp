// The headless backend's loop and desktop session: the opener, URL schemes and languages recorded
// or handed to the system as Options say, the call log with its injected faults, and the backend
// an application runs on when it is given none.
#include "framework/backends/headless/backend.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace framework::headless {

Simulator::Impl::Impl(Options options)
    : options_(std::move(options)), monitors_(options_.monitors) {
  if (options_.virtual_time) manual_clock_ = std::make_unique<ManualClock>();
}

void Simulator::Impl::exit(int code) {
  std::lock_guard lock(mutex_);
  log_.push_back("exit " + std::to_string(code));
}

// --- The desktop session -------------------------------------------------------------------------

std::expected<void, Error> Simulator::Impl::open_url(const support::Url& url) {
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(url.href());
    auto fault = faults_.find(std::pair{std::string("open_url"), std::string()});
    if (fault != faults_.end()) return std::unexpected(Error{fault->second});
  }
  if (options_.system_opener) return detail::Backend::open_url(url);
  return {};
}

std::vector<std::string> Simulator::Impl::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::expected<void, Error> Simulator::Impl::register_url_schemes(
    const detail::SchemeRegistration& registration) {
  {
    std::lock_guard lock(mutex_);
    std::string schemes;
    for (const auto& scheme : registration.schemes) {
      if (!schemes.empty()) schemes += ',';
      schemes += scheme;
    }
    if (auto ok = log_and_check("register_url_schemes", schemes); !ok) return ok;
  }
  if (options_.system_url_schemes) return detail::Backend::register_url_schemes(registration);
  return {};
}

std::vector<std::string> Simulator::Impl::preferred_languages() {
  if (options_.system_languages) return detail::Backend::preferred_languages();
  std::lock_guard lock(mutex_);
  return languages_;
}

void Simulator::Impl::set_preferred_languages(std::vector<std::string> languages) {
  std::lock_guard lock(mutex_);
  languages_ = std::move(languages);
}

// --- The call log and faults ---------------------------------------------------------------------

std::expected<void, Error> Simulator::Impl::log_and_check(std::string_view operation,
                                                          std::string_view label,
                                                          std::string_view argument) {
  std::string line = std::string(operation) + " " + std::string(label);
  if (!argument.empty()) line += " " + std::string(argument);
  log_.push_back(std::move(line));
  auto fault = faults_.find(std::pair{std::string(operation), std::string(label)});
  if (fault != faults_.end()) return std::unexpected(Error{fault->second});
  return {};
}

std::vector<std::string> Simulator::Impl::call_log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
void Simulator::Impl::clear_call_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}
void Simulator::Impl::inject_fault(std::string operation, std::string label, std::string message) {
  std::lock_guard lock(mutex_);
  faults_.insert_or_assign(std::pair{std::move(operation), std::move(label)}, std::move(message));
}
void Simulator::Impl::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

}  // namespace framework::headless

namespace framework::detail {

// An application given no backend runs headless in real time, on the desktop session's own
// opener, single instance, URL schemes and languages.
std::shared_ptr<Backend> make_default_backend() {
  return headless::Simulator(headless::Options{.virtual_time = false,
                                               .system_opener = true,
                                               .system_single_instance = true,
                                               .system_url_schemes = true,
                                               .system_languages = true})
      .backend();
}

}  // namespace framework::detail
