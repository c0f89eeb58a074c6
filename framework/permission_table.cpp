#include "framework/permission_table.hpp"

#include <optional>

namespace framework::permission_table {
namespace {

std::optional<std::vector<nlohmann::json>> scope(const char* text) {
  if (text == nullptr) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  return std::vector<nlohmann::json>(value.begin(), value.end());
}

}  // namespace

std::vector<std::string> names(Range range, std::span<const std::string_view> pool) {
  const auto listed = pool.subspan(range.first, range.count);
  return std::vector<std::string>(listed.begin(), listed.end());
}

PermissionManifest manifest(const ManifestRow& row, std::span<const PermissionRow> permissions,
                            std::span<const std::string_view> pool) {
  PermissionManifest manifest;
  auto& by_identifier = manifest.permissions;
  // The rows are in identifier order, so each one goes at the end.
  for (const PermissionRow& entry :
       permissions.subspan(row.permissions.first, row.permissions.count)) {
    by_identifier.emplace_hint(by_identifier.end(), entry.identifier,
                               Permission{std::string(entry.identifier), names(entry.allowed, pool),
                                          names(entry.denied, pool), scope(entry.scope_allowed),
                                          scope(entry.scope_denied)});
  }
  if (row.has_default_set) {
    manifest.default_set = PermissionSet{"default", "", names(row.default_set, pool)};
  }
  return manifest;
}

}  // namespace framework::permission_table
