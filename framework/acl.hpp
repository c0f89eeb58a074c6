// The permission authority: decides, before any handler runs, whether a window showing a given
// page may call a command. It holds the permission manifests, the grants compiled into the
// application and the capabilities added at run time, indexed by command, window label and page.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.hpp"
#include "framework/permissions.hpp"
#include "support/url.hpp"

namespace framework {

// One resolved grant of a command: the pages it admits and the windows (or webviews) showing them.
struct ResolvedGrant {
  enum class Context { local_pages, remote };
  Context context = Context::local_pages;
  // For `remote`: an http(s) origin, "https://host[:port]"; it admits every page of that origin,
  // compared as a (scheme, host, effective port) tuple, never as a pattern.
  std::string remote;
  // Window-label patterns: a plain label matches only itself; `*` matches any run of characters
  // and `?` any one.
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::string capability;  // the capability it came from, reported with an admitted call
};

// The grants resolved when the application was built, by exact command name as a page invokes
// it ("desktop_info", "plugin:event|listen").
struct CompiledGrants {
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> allowed_by_command;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> denied_by_command;
};

// A grant made at run time: permission identifiers for some windows on some pages.
struct Capability {
  std::string identifier;
  std::string description;
  // Origins ("https://host[:port]") whose pages the capability admits.
  std::optional<std::vector<std::string>> remote_urls;
  bool local = true;                  // also the application's own local pages
  std::vector<std::string> windows;   // window-label patterns
  std::vector<std::string> webviews;  // webview-label patterns
  // "allow-x" (the app manifest), "core:event:allow-listen", "core:default", ...
  std::vector<std::string> permissions;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform

  bool operator==(const Capability&) const = default;
};

// The framework's own manifests (core and its components, opener, dialog, deep link, updater).
ManifestMap builtin_manifests();

class Authority {
 public:
  Authority();  // no manifests, no grants: refuses every call
  Authority(ManifestMap manifests, CompiledGrants compiled);
  ~Authority();
  // A copy shares the other's index until either adds a capability; copies that add equal
  // capabilities in the same order go on sharing one index, built by the first of them.
  Authority(const Authority& other);
  Authority& operator=(const Authority& other);
  Authority(Authority&&) noexcept;
  Authority& operator=(Authority&&) noexcept;

  // Resolves every permission of the capability and adds a grant for each command they allow
  // or deny: one for local pages when `local`, then one per remote origin. All or nothing: on an
  // error nothing is added.
  std::expected<void, Error> add_capability(const Capability& capability);

  // The capabilities whose grants admit the call, each once, or the refusal
  // "Command <command> not allowed by ACL". A denial that matches the call wins over every grant.
  // Constant in the number of permissions and grants: one lookup each by command, window label
  // and page origin. The calling webview is the window's own, so carries its label.
  std::expected<std::vector<std::string>, Error> check(std::string_view window_label,
                                                       const support::Url& page_url,
                                                       std::string_view command) const;

  // Whether a page is one of the application's local pages: scheme "app", host "localhost".
  static bool is_local_page(const support::Url& page_url);
  // The URL under which local pages are served.
  static std::string_view local_origin();

  struct Counts {
    std::size_t manifests = 0;
    std::size_t permissions = 0;
    std::size_t commands = 0;  // names with at least one allowing grant
    std::size_t grants = 0;    // allowing grants
    std::size_t denials = 0;   // denying grants
  };
  Counts counts() const;
  // Every grant held, denials included.
  std::size_t grant_count() const {
    const auto held = counts();
    return held.grants + held.denials;
  }

 private:
  struct Table;
  mutable std::mutex mutex_;
  // Never changed while another authority (or a table that derived it) holds it too.
  std::shared_ptr<Table> table_;  // guarded by mutex_
};

}  // namespace framework
