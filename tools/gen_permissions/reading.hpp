// Reading and checking the generator's sources: JSON files of a fixed shape, the naming rules
// of commands, permissions, references and window labels, and the framework's manifests. Every
// failure is a line naming the file and the identifier.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/permissions.hpp"
#include "support/json.hpp"

namespace gen_permissions {

using framework::ManifestMap;
using framework::Permission;
using framework::PermissionManifest;
using framework::PermissionSet;
using support::Json;

template <class T = void>
using Result = std::expected<T, std::string>;

// "<file>: `<identifier>`: <problem>", or without the identifier when it is empty.
std::unexpected<std::string> fail(std::string_view file, std::string_view identifier,
                                  std::string_view problem);

// Lower-case ASCII letters first, then letters, `extra` and, if `digits`, digits.
bool all_of_chars(std::string_view text, std::string_view extra, bool digits);
bool is_command_name(std::string_view text);
bool is_entry_name(std::string_view text);
bool is_reference(std::string_view text);
bool is_window_label(std::string_view text);

// The file's one JSON object, read strictly.
Result<Json> read_json(const std::string& path);
// Checks that `object` has only the members named, and the required ones.
Result<> members(const std::string& path, std::string_view where, const Json& object,
                 std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional);
// The list of distinct strings at `key`; none when it is absent.
Result<std::vector<std::string>> strings(const std::string& path, std::string_view where,
                                         const Json& object, std::string_view key);
// The string at `key`; empty when it is absent.
Result<std::string> string_member(const std::string& path, std::string_view where,
                                  const Json& object, std::string_view key);
// "allow-x"/"deny-x" for every command; the naming rule.
Result<> add_pairs(const std::string& path, PermissionManifest& manifest,
                   const std::vector<std::string>& commands);
// The framework's manifest files, each checked, and every default set resolved.
Result<ManifestMap> load_manifests(std::vector<std::string> paths);

}  // namespace gen_permissions
