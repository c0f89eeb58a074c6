// What the backends on the user's desktop (GTK, Win32) share: their windows' records by label, the
// answer for a label without a live window, and their part in the user's own desktop services,
// which a test's backend leaves alone.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/detail/backend.hpp"

namespace framework::detail {

// The user's desktop services a backend takes part in: the per-user single instance and the
// registration of the application's URL schemes.
struct UserServices {
  bool single_instance = true;
  bool url_schemes = true;
};

// A test's backend: the user's running program and registrations stay as they are.
inline constexpr UserServices kNoUserServices{.single_instance = false, .url_schemes = false};

// A backend whose windows are `Record`s by label, made and used on the main thread.
template <class Record>
class DesktopBackend : public Backend {
 public:
  explicit DesktopBackend(UserServices services) : services_(services) {}

  std::expected<void, Error> register_url_schemes(const SchemeRegistration& registration) override {
    if (!services_.url_schemes) return {};
    return Backend::register_url_schemes(registration);
  }
  bool guards_single_instance() const override { return services_.single_instance; }

  // The live window `label`, or null.
  Record* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Runs `fn` on the live window `label` and answers its result, or window_not_found().
  template <class F>
  auto with_window(std::string_view label, F&& fn)
      -> std::expected<std::invoke_result_t<F&, Record&>, Error> {
    Record* record = find(label);
    if (record == nullptr) return std::unexpected(window_not_found());
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Record&>>) {
      fn(*record);
      return {};
    } else {
      return fn(*record);
    }
  }

 protected:
  // The live windows; main thread only.
  std::map<std::string, std::unique_ptr<Record>, std::less<>> windows_;

 private:
  const UserServices services_;
};

}  // namespace framework::detail
