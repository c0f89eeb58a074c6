// The permission authority. Grants are indexed when they are added, so that a check is a lookup
// by command name, then by window label, then by page (local, or the page's origin tuple), and
// never a scan of the grants. Copies share the index until one of them changes (and then that one
// copies it), and a shared index keeps what adding a capability made of it, so programs built
// from one context and given the same capabilities index them once.
#include "framework/acl.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

namespace framework {
namespace {

#if defined(_WIN32)
constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kPlatform = "macOS";
#else
constexpr std::string_view kPlatform = "linux";
#endif

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
template <class Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

// An http(s) origin as the tuple that pages are compared by.
struct OriginView {
  std::string_view scheme;
  std::string_view host;
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
};
struct OriginKey {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  OriginView view() const { return {scheme, host, port}; }
};
struct OriginHash {
  using is_transparent = void;
  std::size_t operator()(const OriginView& o) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(o.host);
    return h ^ (std::hash<std::string_view>{}(o.scheme) << 1) ^
           (o.port ? std::size_t{*o.port} << 2 : std::size_t{0});
  }
  std::size_t operator()(const OriginKey& o) const noexcept { return (*this)(o.view()); }
};
struct OriginEq {
  using is_transparent = void;
  static bool same(const OriginView& a, const OriginView& b) noexcept {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
  }
  bool operator()(const OriginKey& a, const OriginKey& b) const noexcept {
    return same(a.view(), b.view());
  }
  bool operator()(const OriginKey& a, const OriginView& b) const noexcept {
    return same(a.view(), b);
  }
  bool operator()(const OriginView& a, const OriginKey& b) const noexcept {
    return same(a, b.view());
  }
};

bool is_http_scheme(std::string_view scheme) {
  return scheme == "https" || scheme == "http";
}

// The origin that a remote grant admits, from its text; only a bare http(s) origin qualifies.
std::optional<OriginKey> origin_of_pattern(std::string_view text) {
  auto url = support::Url::parse(text);
  if (!url || !is_http_scheme(url->scheme()) || !url->username().empty() ||
      !url->password().empty() || url->path() != "/" || url->query() || url->fragment()) {
    return std::nullopt;
  }
  return OriginKey{std::string(url->scheme()), std::string(*url->host()), url->port()};
}

// How the check sees the calling page.
struct Page {
  bool local = false;
  std::optional<support::Origin> owned;  // for a page whose origin is not its own scheme and host
  std::optional<OriginView> origin;      // an http(s) origin, when the page has one

  Page(const Page&) = delete;  // `origin` may view into `owned`
  Page& operator=(const Page&) = delete;

  explicit Page(const support::Url& url) : local(Authority::is_local_page(url)) {
    if (local) return;
    if (is_http_scheme(url.scheme()) && url.host()) {
      origin = OriginView{url.scheme(), *url.host(), url.port()};
      return;
    }
    owned = url.origin();  // e.g. a blob: URL carries its creator's origin
    if (!owned->is_opaque() && is_http_scheme(owned->scheme())) {
      origin = OriginView{owned->scheme(), owned->host(), owned->port()};
    }
  }
};

// Capabilities in the order they contributed, each once.
struct Admitting {
  std::vector<std::string> capabilities;
  void add(const std::string& capability) {
    if (std::ranges::find(capabilities, capability) == capabilities.end()) {
      capabilities.push_back(capability);
    }
  }
};

struct Scopes {
  Admitting local;
  std::unordered_map<OriginKey, Admitting, OriginHash, OriginEq> remote;

  const Admitting* find(const Page& page) const {
    if (page.local) return &local;
    if (!page.origin) return nullptr;
    auto it = remote.find(*page.origin);
    return it == remote.end() ? nullptr : &it->second;
  }
};

bool is_glob(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: the last `*` seen.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A grant whose labels are patterns: checked one by one, after the indexed ones.
struct PatternGrant {
  bool local = false;
  std::optional<OriginKey> origin;
  std::vector<std::string> patterns;  // window and webview patterns alike
  std::string capability;

  bool admits(std::string_view label, const Page& page) const {
    const bool page_fits =
        local ? page.local
              : (!page.local && page.origin && OriginEq::same(origin->view(), *page.origin));
    return page_fits && std::ranges::any_of(patterns, [&](const std::string& pattern) {
             return glob_matches(pattern, label);
           });
  }
};

// A grant with its origin formed, ready to be indexed under each command it covers.
struct IndexableGrant {
  const ResolvedGrant& grant;
  std::optional<OriginKey> origin;  // for a remote grant

  // Nothing when the grant is remote and its origin cannot be formed; it then admits nothing.
  static std::optional<IndexableGrant> of(const ResolvedGrant& grant) {
    if (grant.context == ResolvedGrant::Context::local_pages) return IndexableGrant{grant, {}};
    auto origin = origin_of_pattern(grant.remote);
    if (!origin) return std::nullopt;
    return IndexableGrant{grant, std::move(origin)};
  }
  bool local() const { return !origin; }
};

struct CommandGrants {
  StringMap<Scopes> by_label;
  std::vector<PatternGrant> patterned;
  std::size_t count = 0;

  void add(const IndexableGrant& indexable) {
    const ResolvedGrant& grant = indexable.grant;
    const bool local = indexable.local();
    ++count;
    PatternGrant pattern{
        .local = local, .origin = indexable.origin, .patterns = {}, .capability = grant.capability};
    for (const auto* labels : {&grant.window_patterns, &grant.webview_patterns}) {
      for (const auto& label : *labels) {
        if (is_glob(label)) {
          pattern.patterns.push_back(label);
          continue;
        }
        auto& scopes = by_label[label];
        (local ? scopes.local : scopes.remote[*indexable.origin]).add(grant.capability);
      }
    }
    if (!pattern.patterns.empty()) patterned.push_back(std::move(pattern));
  }

  // Appends the capabilities admitting the call to `out`, each once.
  void admitting(std::string_view label, const Page& page, std::vector<std::string>& out) const {
    if (auto scopes = by_label.find(label); scopes != by_label.end()) {
      if (const Admitting* found = scopes->second.find(page)) {
        if (out.empty()) {
          out = found->capabilities;
        } else {
          for (const auto& capability : found->capabilities) {
            if (std::ranges::find(out, capability) == out.end()) out.push_back(capability);
          }
        }
      }
    }
    for (const auto& grant : patterned) {
      if (grant.admits(label, page) && std::ranges::find(out, grant.capability) == out.end()) {
        out.push_back(grant.capability);
      }
    }
  }
};

std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace

struct Authority::Table {
  // Never changed once built, so copies of an authority share them.
  std::shared_ptr<const ManifestMap> manifests = std::make_shared<const ManifestMap>();
  std::size_t permission_count = 0;
  std::set<std::string, std::less<>> capabilities;  // identifiers taken
  StringMap<CommandGrants> allowed;
  StringMap<CommandGrants> denied;
  std::size_t grant_count = 0;
  std::size_t denial_count = 0;

  // The tables made from this one by adding a capability, newest last, so that authorities
  // copied from one another and given the same capabilities share one index instead of each
  // building its own. A copy of the table starts without any.
  class Derived {
   public:
    Derived() = default;
    Derived(const Derived&) {}
    Derived& operator=(const Derived&) = delete;

    std::shared_ptr<Table> find(const Capability& capability) const {
      std::lock_guard lock(mutex_);
      auto it = std::ranges::find(kept_, capability, &Entry::first);
      return it == kept_.end() ? nullptr : it->second;
    }
    void remember(const Capability& capability, std::shared_ptr<Table> table) {
      std::lock_guard lock(mutex_);
      // A few at most: copies given ever other capabilities do not make the table grow.
      if (kept_.size() == kMostKept) kept_.erase(kept_.begin());
      kept_.emplace_back(capability, std::move(table));
    }
    void forget() {
      std::lock_guard lock(mutex_);
      kept_.clear();
    }

   private:
    using Entry = std::pair<Capability, std::shared_ptr<Table>>;
    static constexpr std::size_t kMostKept = 4;
    mutable std::mutex mutex_;
    std::vector<Entry> kept_;  // guarded by mutex_
  };
  Derived derived;

  void allow(const std::string& command, const IndexableGrant& grant) {
    allowed[command].add(grant);
    ++grant_count;
  }
  void deny(const std::string& command, const IndexableGrant& grant) {
    denied[command].add(grant);
    ++denial_count;
  }

  // Adds a checked capability whose identifier is free, with its grants formed: all or nothing.
  std::expected<void, Error> add(const Capability& capability,
                                 const std::vector<IndexableGrant>& grants) {
    const std::string& id = capability.identifier;
    if (capability.platforms &&
        std::ranges::find(*capability.platforms, kPlatform) == capability.platforms->end()) {
      capabilities.insert(id);  // taken, but it grants nothing on this platform
      return {};
    }
    // Resolve everything before anything is added, so that a failure leaves the table unchanged.
    std::vector<ResolvedPermission> resolved;
    for (const auto& identifier : capability.permissions) {
      auto permissions = resolve_permission(identifier, *manifests);
      if (!permissions) {
        return std::unexpected(Error{"capability `" + id + "`: " + permissions.error().message()});
      }
      resolved.insert(resolved.end(), permissions->begin(), permissions->end());
    }
    for (const auto& [key, permission] : resolved) {
      for (const auto& command : permission->commands_allowed) {
        const std::string name = command_key(key, command);
        for (const auto& grant : grants) allow(name, grant);
      }
      for (const auto& command : permission->commands_denied) {
        const std::string name = command_key(key, command);
        for (const auto& grant : grants) deny(name, grant);
      }
    }
    capabilities.insert(id);
    return {};
  }
};

Authority::Authority() : table_(std::make_shared<Table>()) {}

Authority::Authority(ManifestMap manifests, CompiledGrants compiled)
    : table_(std::make_shared<Table>()) {
  table_->manifests = std::make_shared<const ManifestMap>(std::move(manifests));
  for (const auto& [key, manifest] : *table_->manifests) {
    table_->permission_count += manifest.permissions.size();
  }
  for (const auto& [command, grants] : compiled.allowed_by_command) {
    for (const auto& grant : grants) {
      if (auto indexable = IndexableGrant::of(grant)) table_->allow(command, *indexable);
      table_->capabilities.insert(grant.capability);
    }
  }
  for (const auto& [command, grants] : compiled.denied_by_command) {
    for (const auto& grant : grants) {
      // A denial refuses its command whatever scope it names, even one whose origin is unusable.
      table_->denied.try_emplace(command);
      if (auto indexable = IndexableGrant::of(grant)) table_->deny(command, *indexable);
      table_->capabilities.insert(grant.capability);
    }
  }
}

Authority::~Authority() = default;

Authority::Authority(const Authority& other) {
  std::lock_guard lock(other.mutex_);
  table_ = other.table_;
}

Authority& Authority::operator=(const Authority& other) {
  if (this == &other) return *this;
  std::shared_ptr<Table> shared;
  {
    std::lock_guard lock(other.mutex_);
    shared = other.table_;
  }
  std::lock_guard lock(mutex_);
  std::swap(table_, shared);
  return *this;
}

Authority::Authority(Authority&& other) noexcept : table_(std::make_shared<Table>()) {
  std::lock_guard lock(other.mutex_);
  std::swap(table_, other.table_);
}

Authority& Authority::operator=(Authority&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  std::swap(table_, other.table_);
  return *this;
}

std::expected<void, Error> Authority::add_capability(const Capability& capability) {
  const std::string& id = capability.identifier;
  if (id.empty()) return std::unexpected(Error{"a capability needs an identifier"});
  if (capability.windows.empty() && capability.webviews.empty()) {
    return std::unexpected(Error{"capability `" + id + "` applies to no window"});
  }
  const bool remote = capability.remote_urls && !capability.remote_urls->empty();
  if (!capability.local && !remote) {
    return std::unexpected(Error{"capability `" + id + "` applies to no page"});
  }

  // One grant for local pages when `local`, then one per remote origin, each origin formed once.
  std::vector<ResolvedGrant> grants;
  auto make = [&](ResolvedGrant::Context context, std::string origin) {
    return ResolvedGrant{.context = context,
                         .remote = std::move(origin),
                         .window_patterns = capability.windows,
                         .webview_patterns = capability.webviews,
                         .capability = id};
  };
  if (capability.local) grants.push_back(make(ResolvedGrant::Context::local_pages, {}));
  if (remote) {
    for (const auto& url : *capability.remote_urls) {
      grants.push_back(make(ResolvedGrant::Context::remote, url));
    }
  }
  std::vector<IndexableGrant> indexable;
  for (const auto& grant : grants) {
    auto formed = IndexableGrant::of(grant);
    if (!formed) {
      return std::unexpected(Error{"capability `" + id + "`: remote URL `" + grant.remote +
                                   "` is not an http or https origin"});
    }
    indexable.push_back(std::move(*formed));
  }

  std::lock_guard lock(mutex_);
  if (table_->capabilities.contains(id)) {
    return std::unexpected(Error{"a capability with identifier `" + id + "` already exists"});
  }
  if (table_.use_count() == 1) {
    // No other authority and no table holds it, and none can take it while this one's lock is
    // held: changed in place. What was derived from it before no longer follows from it.
    std::atomic_thread_fence(std::memory_order_acquire);  // after the last holder let go
    table_->derived.forget();
    return table_->add(capability, indexable);
  }
  // Shared: the index this capability makes of it, built once for every holder.
  if (auto known = table_->derived.find(capability)) {
    table_ = std::move(known);
    return {};
  }
  auto next = std::make_shared<Table>(*table_);
  if (auto added = next->add(capability, indexable); !added) return added;
  table_->derived.remember(capability, next);
  table_ = std::move(next);
  return {};
}

std::expected<std::vector<std::string>, Error> Authority::check(std::string_view window_label,
                                                                const support::Url& page_url,
                                                                std::string_view command) const {
  const Page page(page_url);
  std::vector<std::string> admitted;
  {
    std::lock_guard lock(mutex_);
    // A denial of the command refuses it for every caller, whatever scope the denial names.
    if (table_->denied.contains(command)) return std::unexpected(Error{refusal(command)});
    if (auto allowed = table_->allowed.find(command); allowed != table_->allowed.end()) {
      allowed->second.admitting(window_label, page, admitted);
    }
  }
  if (admitted.empty()) return std::unexpected(Error{refusal(command)});
  return admitted;
}

bool Authority::is_local_page(const support::Url& page_url) {
  return page_url.scheme() == "app" && page_url.host() == std::string_view("localhost");
}

std::string_view Authority::local_origin() {
  return "app://localhost/";
}

Authority::Counts Authority::counts() const {
  std::lock_guard lock(mutex_);
  const auto named = std::ranges::count_if(
      table_->allowed, [](const auto& entry) { return entry.second.count > 0; });
  return Counts{.manifests = table_->manifests->size(),
                .permissions = table_->permission_count,
                .commands = static_cast<std::size_t>(named),
                .grants = table_->grant_count,
                .denials = table_->denial_count};
}

}  // namespace framework
