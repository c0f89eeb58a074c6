// The permission authority: decides, before any handler runs, whether a window showing a given
// page may call a command.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.hpp"
#include "support/url.hpp"

namespace framework {

// Where a grant applies: the application's local pages, or pages of one remote origin (compared
// as a scheme, host and effective-port tuple; no pattern is made of it).
struct PageScope {
  bool local = false;
  std::optional<support::Url> remote_origin_of;  // the grant covers this URL's origin
};

// One resolved grant: a command allowed (or denied) for some windows on some pages.
struct Grant {
  std::string identifier;  // the permission or capability that produced it, for the call's record
  std::string command;     // exact command name, "plugin:event|listen" included
  std::vector<std::string> windows;  // window labels, exact
  PageScope scope;
  bool deny = false;
};

// A capability added at run time: the grants it carries, applied to its windows and pages.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  PageScope scope;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;   // command names
};

class Authority {
 public:
  Authority() = default;
  explicit Authority(std::vector<Grant> compiled);
  Authority(Authority&&) noexcept;
  Authority& operator=(Authority&&) noexcept;

  std::expected<void, Error> add_capability(const Capability& capability);

  // The identifiers of the grants that admit the call, or the refusal
  // "Command <command> not allowed by ACL". A matching deny wins over every allow.
  std::expected<std::vector<std::string>, Error> check(std::string_view window_label,
                                                       const support::Url& page_url,
                                                       std::string_view command) const;

  // Whether a page URL is one of the application's own local pages.
  static bool is_local_page(const support::Url& page_url);
  // The URL under which local pages are served, e.g. "app://localhost/".
  static std::string_view local_origin();

  std::size_t grant_count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Grant> grants_;  // guarded by mutex_
};

}  // namespace framework
