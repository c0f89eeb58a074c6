/*
 * Builds a `PermissionManifest` from constant rows: `manifest` walks the row's run of permissions,
 * copies identifiers and name lists out of the shared text and parses the scope lists from JSON,
 * so the result owns its strings.
 */
#include "framework/permission_table.hpp"

#include <optional>

namespace framework::permission_table {
namespace {

std::optional<std::vector<nlohmann::json>> scope(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // With exceptions off, malformed JSON gives a discarded value, which is no array and so ends as
  // no scope; `[]` gives an empty list instead.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  return std::vector<nlohmann::json>(value.begin(), value.end());
}

}  // namespace

std::vector<std::string> Tables::names_in(Range range) const {
  std::vector<std::string> out;
  out.reserve(range.count);
  for (const Text& name : names.subspan(range.first, range.count)) out.emplace_back(at(name));
  return out;
}

PermissionManifest Tables::manifest(const ManifestRow& row) const {
  PermissionManifest manifest;
  auto& by_identifier = manifest.permissions;
  // The rows are in identifier order, so each one goes at the end.
  for (const PermissionRow& entry :
       permissions.subspan(row.permissions.first, row.permissions.count)) {
    const std::string_view identifier = at(entry.identifier);
    // The hint only saves the search: a misplaced row would still be sorted in.
    by_identifier.emplace_hint(
        by_identifier.end(), identifier,
        Permission{std::string(identifier), names_in(entry.allowed), names_in(entry.denied),
                   scope(at(entry.scope_allowed)), scope(at(entry.scope_denied))});
  }
  if (row.has_default_set) {
    manifest.default_set = PermissionSet{"default", "", names_in(row.default_set)};
  }
  return manifest;
}

}  // namespace framework::permission_table
