// The permission data as the build's generator writes it: constant tables, turned into manifests
// at start-up by one loop. Tables keep start-up to reading data; code per entry would be large and
// run once, cold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/permissions.hpp"

namespace framework::permission_table {

// A run of a name pool (commands, set members, window patterns).
struct Range {
  std::uint32_t first;
  std::uint32_t count;
};

// A permission; its command lists are ranges of the name pool.
struct PermissionRow {
  std::string_view identifier;
  Range allowed;
  Range denied;
  // The scope lists as JSON text; nullptr: the permission has none.
  const char* scope_allowed;
  const char* scope_denied;
};

// A manifest: its permissions, a range of the permission rows, and its default set's members.
struct ManifestRow {
  std::string_view key;
  Range permissions;
  bool has_default_set;
  Range default_set;
};

std::vector<std::string> names(Range range, std::span<const std::string_view> pool);

// The manifest `row` describes; `permissions` are in identifier order.
PermissionManifest manifest(const ManifestRow& row, std::span<const PermissionRow> permissions,
                            std::span<const std::string_view> pool);

}  // namespace framework::permission_table
