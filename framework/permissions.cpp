// Resolution of permission identifiers against the manifests.
#include "framework/permissions.hpp"

#include <algorithm>
#include <utility>

namespace framework {
namespace {

std::string shown(std::string_view key) {
  return key == kAppManifestKey ? std::string("app manifest") : std::string(key);
}

// Resolves one identifier by mutual recursion: `entry_of` adds a permission to `out_` or hands a
// set to `expand`, which calls `entry_of` for each member. After an error `out_` may be partly
// filled and `expanding_` not unwound, so the resolver is not to be used again.
class Resolver {
 public:
  explicit Resolver(const ManifestMap& manifests) : manifests_(manifests) {}

  std::expected<void, ResolveError> identifier(std::string_view text) {
    const auto [key, entry] = split_identifier(text);
    const auto manifest = manifests_.find(key);
    if (manifest == manifests_.end()) {
      ResolveError error{.kind = ResolveError::Kind::unknown_manifest,
                         .key = std::string(key),
                         .entry = std::string(entry),
                         .set = {},
                         .available = {}};
      for (const auto& [available, unused] : manifests_) error.available.push_back(available);
      return std::unexpected(std::move(error));
    }
    return entry_of(manifest->first, manifest->second, entry);
  }

  std::vector<ResolvedPermission> take() { return std::move(out_); }

 private:
  // Adds what `entry` of `manifest` stands for; unknown_permission when it names nothing.
  std::expected<void, ResolveError> entry_of(const std::string& key,
                                             const PermissionManifest& manifest,
                                             std::string_view entry) {
    // Tested first, so a set or permission that is itself named "default" is never reached by that
    // name.
    if (entry == "default") {
      if (!manifest.default_set) return {};
      return expand(key, manifest, *manifest.default_set);
    }
    // Sets are looked up before permissions, so a set hides a permission of the same name.
    if (auto set = manifest.permission_sets.find(entry); set != manifest.permission_sets.end()) {
      return expand(key, manifest, set->second);
    }
    if (auto permission = manifest.permissions.find(entry);
        permission != manifest.permissions.end()) {
      // Nothing removes duplicates: a permission reached through two sets is listed twice. The
      // pointer needs the manifest map to outlive the result.
      out_.push_back(ResolvedPermission{.manifest_key = key, .permission = &permission->second});
      return {};
    }
    return std::unexpected(ResolveError{.kind = ResolveError::Kind::unknown_permission,
                                        .key = key,
                                        .entry = std::string(entry),
                                        .set = {},
                                        .available = {}});
  }

  std::expected<void, ResolveError> expand(const std::string& key,
                                           const PermissionManifest& manifest,
                                           const PermissionSet& set) {
    // A set met again while it is being expanded would expand for ever.
    const auto open = std::pair<const PermissionManifest*, const PermissionSet*>(&manifest, &set);
    // Sets are compared by address, so equal names in different manifests don't clash. If a
    // includes b and b includes a, the second visit to a finds it in the list [a, b] and reports
    // a.
    if (std::ranges::find(expanding_, open) != expanding_.end()) {
      return std::unexpected(ResolveError{.kind = ResolveError::Kind::set_cycle,
                                          .key = key,
                                          .entry = {},
                                          .set = set.identifier,
                                          .available = {}});
    }
    expanding_.push_back(open);
    for (const auto& member : set.permissions) {
      const std::string* member_key = &key;
      const PermissionManifest* member_manifest = &manifest;
      std::string_view member_entry = member;
      // The text before the last colon counts as a manifest key only if the map has it:
      // "core:window:allow-close" looks up "core:window". Otherwise the whole member, colon
      // included, is looked up in the set's own manifest.
      if (const auto colon = member.rfind(':'); colon != std::string::npos) {
        if (auto other = manifests_.find(std::string_view(member).substr(0, colon));
            other != manifests_.end()) {
          member_key = &other->first;
          member_manifest = &other->second;
          member_entry = std::string_view(member).substr(colon + 1);
        }
      }
      auto added = entry_of(*member_key, *member_manifest, member_entry);
      if (!added) {
        auto error = std::move(added.error());
        // Reworded at the innermost set, so the error names the set that lists the bad member.
        // Outer sets then see `set_permission_not_found` and pass it on unchanged.
        if (error.kind == ResolveError::Kind::unknown_permission) {
          error = ResolveError{.kind = ResolveError::Kind::set_permission_not_found,
                               .key = key,
                               .entry = std::string(member_entry),
                               .set = set.identifier,
                               .available = {}};
        }
        return std::unexpected(std::move(error));
      }
    }
    // Closed again once its members are done, so a set included twice side by side is expanded
    // twice and is no cycle.
    expanding_.pop_back();
    return {};
  }

  const ManifestMap& manifests_;
  std::vector<ResolvedPermission> out_;
  // The sets being expanded, outermost first.
  std::vector<std::pair<const PermissionManifest*, const PermissionSet*>> expanding_;
};

}  // namespace

std::string ResolveError::message() const {
  switch (kind) {
    case Kind::unknown_manifest: {
      std::string text = "unknown manifest " + shown(key) + ", expected one of ";
      for (std::size_t i = 0; i < available.size(); ++i) {
        if (i > 0) text += ", ";
        text += available[i];
      }
      return text;
    }
    case Kind::unknown_permission:
      return "unknown permission " + entry + " for " + shown(key);
    case Kind::set_permission_not_found:
      return "permission " + entry + " of set " + set + " in " + shown(key) +
             " is neither a permission nor a set";
    case Kind::set_cycle:
      return "set " + set + " in " + shown(key) + " includes itself";
  }
  // Reached only when `kind` holds none of the enumerators.
  return "invalid permission";
}

// Both views may point into `identifier`, whose text must outlive them. "core:window:default"
// gives "core:window" and "default"; a trailing colon gives an empty entry.
std::pair<std::string_view, std::string_view> split_identifier(std::string_view identifier) {
  const auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos) return {kAppManifestKey, identifier};
  return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

// Takes all or nothing: on an error the permissions gathered so far are dropped with the resolver.
std::expected<std::vector<ResolvedPermission>, ResolveError> resolve_permission(
    std::string_view identifier, const ManifestMap& manifests) {
  Resolver resolver(manifests);
  if (auto resolved = resolver.identifier(identifier); !resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  return resolver.take();
}

// "core:window" with "close" gives "plugin:window|close", and "dialog" with "open" gives
// "plugin:dialog|open". Keys "core:x" and "x" therefore yield the same names.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifestKey) return std::string(command);
  constexpr std::string_view core = "core:";
  if (manifest_key.starts_with(core)) manifest_key.remove_prefix(core.size());
  std::string key = "plugin:";
  key.append(manifest_key).append("|").append(command);
  return key;
}

}  // namespace framework
