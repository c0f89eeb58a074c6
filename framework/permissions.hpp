// The permission vocabulary: manifests of named permissions (each allowing or denying commands),
// their default sets, and the resolution of a permission identifier against them. The authority
// (acl.hpp) resolves capabilities with it at run time; the build's generator validates the
// permission data with the same code.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// The key of the application's own manifest; a bare identifier ("allow-desktop-info") names an
// entry of it.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;  // as the owning component names them, no prefix
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;  // data only; no grant uses a scope
  std::optional<std::vector<nlohmann::json>> scope_denied;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Members in order: bare for the set's own manifest, "<key>:<entry>" for another one.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;  // what the entry name "default" stands for
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
};

// Manifest key -> manifest, in byte order of the keys.
using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// One permission an identifier stands for, with the key of the manifest that holds it. Points
// into the map it was resolved against.
struct ResolvedPermission {
  std::string manifest_key;
  const Permission* permission = nullptr;
};

struct ResolveError {
  enum class Kind {
    unknown_manifest,          // `key` is no manifest of the map; `available` lists those that are
    unknown_permission,        // manifest `key` has no set and no permission named `entry`
    set_permission_not_found,  // set `set` of manifest `key` has a member `entry` naming nothing
    set_cycle,                 // set `set` of manifest `key` includes itself
  };
  Kind kind = Kind::unknown_manifest;
  std::string key;
  std::string entry;
  std::string set;
  std::vector<std::string> available;

  std::string message() const;
};

// The manifest key and entry name of an identifier: without a colon the app manifest and the
// whole text; otherwise the text before and after the last colon.
std::pair<std::string_view, std::string_view> split_identifier(std::string_view identifier);

// The permissions `identifier` stands for, in resolution order: a set (or "default") expanded
// member by member, else the one permission of that name. A manifest without a default set
// resolves "default" to nothing, without an error.
std::expected<std::vector<ResolvedPermission>, ResolveError> resolve_permission(
    std::string_view identifier, const ManifestMap& manifests);

// The name a page invokes a manifest's command by: an own command bare, a component's as
// "plugin:<component>|<command>" (the component is the key without a leading "core:").
std::string command_key(std::string_view manifest_key, std::string_view command);

}  // namespace framework
