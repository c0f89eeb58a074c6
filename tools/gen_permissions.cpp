// Build-time generator for the permission data: reads the framework's manifests, the program's
// command list and its capabilities, checks them (every identifier resolves, no set includes
// itself, each own command has its "allow-"/"deny-" pair unless listed without one, each compiled
// grant is repeated at run time), and writes them out as C++ tables. Any fault fails the build
// with a line naming the file and the identifier.
//
//   gen_permissions framework <out.cpp> <manifest.json>...
//   gen_permissions app <out.hpp> <out.cpp> --commands <commands.json>
//       --runtime <runtime-capabilities.json> --compiled <capability.json>...
//       --manifests <manifest.json>...
#include <algorithm>
#include <expected>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/permissions.hpp"
#include "support/json.hpp"

namespace {

using framework::ManifestMap;
using framework::Permission;
using framework::PermissionManifest;
using framework::PermissionSet;
using support::Json;

template <class T = void>
using Result = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string_view file, std::string_view identifier,
                                  std::string_view problem) {
  std::string text(file);
  if (!identifier.empty()) text.append(": `").append(identifier).append("`");
  return std::unexpected(text.append(": ").append(problem));
}

bool all_of_chars(std::string_view text, std::string_view extra, bool digits) {
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  return std::ranges::all_of(text, [&](char c) {
    return (c >= 'a' && c <= 'z') || (digits && c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}
bool is_command_name(std::string_view text) {
  return all_of_chars(text, "_", true);
}
bool is_entry_name(std::string_view text) {
  return all_of_chars(text, "-", false);
}
bool is_reference(std::string_view text) {
  return all_of_chars(text, ":-", false) && !text.ends_with(':') &&
         text.find("::") == std::string_view::npos;
}
bool is_window_label(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-/:_*?").find(c) != std::string_view::npos;
  });
}

Result<Json> read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path, "", "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  std::size_t offset = 0;
  auto json = support::parse_strict(text.str(), offset);
  if (!json) {
    return fail(path, "",
                std::string(support::to_text(json.error())) + " at byte " + std::to_string(offset));
  }
  if (!json->is_object()) return fail(path, "", "expected a JSON object");
  return std::move(*json);
}

// Checks that `object` has only the members named, and the required ones.
Result<> members(const std::string& path, std::string_view where, const Json& object,
                 std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional) {
  if (!object.is_object()) return fail(path, where, "expected a JSON object");
  for (const auto& [name, value] : object.items()) {
    if (std::ranges::find(required, name) == required.end() &&
        std::ranges::find(optional, name) == optional.end()) {
      return fail(path, where, "unknown member `" + name + "`");
    }
  }
  for (auto name : required) {
    if (!object.contains(name))
      return fail(path, where, "missing member `" + std::string(name) + "`");
  }
  return {};
}

Result<std::vector<std::string>> strings(const std::string& path, std::string_view where,
                                         const Json& object, std::string_view key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) return fail(path, where, "`" + std::string(key) + "` must be a list");
  for (const auto& item : *it) {
    if (!item.is_string()) {
      return fail(path, where, "`" + std::string(key) + "` must hold only strings");
    }
    std::string value = item.get<std::string>();
    if (std::ranges::find(out, value) != out.end()) return fail(path, value, "is listed twice");
    out.push_back(std::move(value));
  }
  return out;
}

Result<std::string> string_member(const std::string& path, std::string_view where,
                                  const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (!it->is_string()) return fail(path, where, "`" + std::string(key) + "` must be a string");
  return it->get<std::string>();
}

std::string dashed(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

// "allow-x"/"deny-x" for every command; the naming rule.
Result<> add_pairs(const std::string& path, PermissionManifest& manifest,
                   const std::vector<std::string>& commands) {
  for (const auto& command : commands) {
    if (!is_command_name(command)) return fail(path, command, "is not a command name");
    for (bool allow : {true, false}) {
      Permission permission;
      permission.identifier = (allow ? "allow-" : "deny-") + dashed(command);
      (allow ? permission.commands_allowed : permission.commands_denied).push_back(command);
      const std::string id = permission.identifier;
      if (!manifest.permissions.emplace(id, std::move(permission)).second) {
        return fail(path, id, "is defined twice");
      }
    }
  }
  return {};
}

struct Source {
  std::string path;
  std::string key;
};

// One framework manifest file.
Result<> load_manifest(const std::string& path, ManifestMap& manifests,
                       std::vector<Source>& sources) {
  auto json = read_json(path);
  if (!json) return std::unexpected(json.error());
  if (auto ok = members(path, "", *json, {"key", "commands"}, {"permissions", "default"}); !ok) {
    return ok;
  }
  auto key = string_member(path, "", *json, "key");
  if (!key) return std::unexpected(key.error());
  // Only the core's components carry a colon in their key.
  const std::string_view bare = key->starts_with("core:") ? std::string_view(*key).substr(5) : *key;
  if (!is_entry_name(bare)) return fail(path, *key, "is not a manifest key");
  if (manifests.contains(*key)) return fail(path, *key, "is defined by another manifest too");

  PermissionManifest manifest;
  auto commands = strings(path, *key, *json, "commands");
  if (!commands) return std::unexpected(commands.error());
  if (auto ok = add_pairs(path, manifest, *commands); !ok) return ok;

  if (auto extra = json->find("permissions"); extra != json->end()) {
    if (!extra->is_array()) return fail(path, *key, "`permissions` must be a list");
    for (const auto& entry : *extra) {
      if (auto ok = members(path, *key, entry, {"identifier"},
                            {"allow", "deny", "scopeAllow", "scopeDeny"});
          !ok) {
        return ok;
      }
      Permission permission;
      auto id = string_member(path, *key, entry, "identifier");
      if (!id) return std::unexpected(id.error());
      if (!is_entry_name(*id)) return fail(path, *id, "is not a permission identifier");
      permission.identifier = *id;
      for (auto [member, list] : {std::pair{"allow", &permission.commands_allowed},
                                  std::pair{"deny", &permission.commands_denied}}) {
        auto named = strings(path, *id, entry, member);
        if (!named) return std::unexpected(named.error());
        for (const auto& command : *named) {
          if (std::ranges::find(*commands, command) == commands->end()) {
            return fail(path, *id, "names `" + command + "`, which is not a command of " + *key);
          }
        }
        *list = std::move(*named);
      }
      for (auto [member, scope] : {std::pair{"scopeAllow", &permission.scope_allowed},
                                   std::pair{"scopeDeny", &permission.scope_denied}}) {
        if (auto it = entry.find(member); it != entry.end()) {
          if (!it->is_array())
            return fail(path, *id, "`" + std::string(member) + "` must be a list");
          *scope = std::vector<nlohmann::json>(it->begin(), it->end());
        }
      }
      if (!manifest.permissions.emplace(*id, std::move(permission)).second) {
        return fail(path, *id, "is defined twice");
      }
    }
  }

  if (json->contains("default")) {
    auto members_of_default = strings(path, *key, *json, "default");
    if (!members_of_default) return std::unexpected(members_of_default.error());
    for (const auto& member : *members_of_default) {
      if (!is_reference(member)) return fail(path, member, "is not a permission identifier");
    }
    manifest.default_set = PermissionSet{"default", "", std::move(*members_of_default)};
  }
  sources.push_back({path, *key});
  manifests.emplace(std::move(*key), std::move(manifest));
  return {};
}

// Every default set resolves (members exist, no set includes itself). A fault is reported against
// the manifest whose set holds it, whichever set led there.
Result<> check_default_sets(const ManifestMap& manifests, const std::vector<Source>& sources) {
  for (const auto& source : sources) {
    const auto& manifest = manifests.at(source.key);
    if (!manifest.default_set) continue;
    auto resolved = framework::resolve_permission(source.key + ":default", manifests);
    if (resolved) continue;
    const auto& error = resolved.error();
    auto at = std::ranges::find(sources, error.key, &Source::key);
    if (at == sources.end()) at = std::ranges::find(sources, source.key, &Source::key);
    const std::string set = error.set.empty() ? "default" : error.set;
    return fail(at->path, at->key + ":" + set, error.message());
  }
  return {};
}

Result<ManifestMap> load_manifests(std::vector<std::string> paths) {
  std::ranges::sort(paths);
  ManifestMap manifests;
  std::vector<Source> sources;
  for (const auto& path : paths) {
    if (auto ok = load_manifest(path, manifests, sources); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = check_default_sets(manifests, sources); !ok) return std::unexpected(ok.error());
  return manifests;
}

// --- Writing C++ ---------------------------------------------------------------------------

std::string literal(std::string_view text) {
  // Identifiers and command names are checked to be plain ASCII; scope JSON may hold anything,
  // so escape what a C++ string literal cannot hold as is.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += literal(items[i]);
  }
  return out + "}";
}

Result<> write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail(path, "", "cannot be written");
  return {};
}

// The tables of one generated file (framework/permission_table.hpp). Every string is a run of one
// text, `kText`; name lists (commands of a permission, members of a default set, windows of a
// grant) are runs of one pool, `kNames`. A string or a list met again shares its first place.
// Each row ends with a comment naming what it holds, as the numbers alone would not.
class Tables {
 public:
  // "{offset, size}" of `value` in kText.
  std::string text(const std::string& value) {
    if (value.empty()) return "{0, 0}";
    const auto [at, added] = text_offsets_.try_emplace(value, text_size_);
    if (added) {
      text_lines_.append("    " + literal(value) + "  // " + std::to_string(text_size_) + "\n");
      text_size_ += value.size();
    }
    return "{" + std::to_string(at->second) + ", " + std::to_string(value.size()) + "}";
  }

  // "{first, count}" of `names` in kNames.
  std::string range(const std::vector<std::string>& names) {
    if (names.empty()) return "{0, 0}";
    const auto [at, added] = list_starts_.try_emplace(names, names_size_);
    if (added) {
      std::string line = "    /* " + std::to_string(names_size_) + " */";
      std::string comment;
      for (const auto& name : names) {
        line.append(" " + text(name) + ",");
        comment.append(" " + name);
      }
      name_lines_.append(line + "  //" + comment + "\n");
      names_size_ += names.size();
    }
    return "{" + std::to_string(at->second) + ", " + std::to_string(names.size()) + "}";
  }

  // Adds `manifest`'s permissions; answers its `ManifestRow` (no trailing comma).
  std::string add_manifest(const std::string& key, const PermissionManifest& manifest) {
    const std::size_t first = permissions_size_;
    for (const auto& [id, permission] : manifest.permissions) {
      permission_lines_.append("    {" + text(id) + ", " + range(permission.commands_allowed) +
                               ", " + range(permission.commands_denied) + ", " +
                               text(scope_text(permission.scope_allowed)) + ", " +
                               text(scope_text(permission.scope_denied)) + "},  // " + id + "\n");
      ++permissions_size_;
    }
    const std::string permissions =
        "{" + std::to_string(first) + ", " + std::to_string(permissions_size_ - first) + "}";
    const std::string default_set = manifest.default_set
                                        ? "true, " + range(manifest.default_set->permissions)
                                        : std::string("false, {0, 0}");
    return "{" + text(key) + ", " + permissions + ", " + default_set + "}";
  }

  // kText, kNames, kPermissions, and `tables()`, which views them.
  std::string definitions() const {
    std::string out =
        "// Every string of the tables, one after another; a line's comment is its offset.\n";
    out.append(text_lines_.empty() ? "constexpr char kText[] = \"\";\n"
                                   : "constexpr char kText[] =\n" + text_lines_ + "    ;\n");
    out.append("\nconstexpr std::array<Text, " + std::to_string(names_size_) + "> kNames{{\n" +
               name_lines_ + "}};\n");
    out.append("\nconstexpr std::array<PermissionRow, " + std::to_string(permissions_size_) +
               "> kPermissions{{\n" + permission_lines_ + "}};\n");
    out.append(
        "\npermission_table::Tables tables() {\n"
        "  return {std::string_view(kText, sizeof kText - 1), kNames, kPermissions};\n}\n");
    return out;
  }

 private:
  // "" for no scope: an empty text is none, and a scope list is never empty text.
  static std::string scope_text(const std::optional<std::vector<nlohmann::json>>& scope) {
    return scope ? nlohmann::json(*scope).dump() : std::string();
  }

  std::map<std::string, std::size_t> text_offsets_;
  std::string text_lines_;
  std::size_t text_size_ = 0;
  std::map<std::vector<std::string>, std::size_t> list_starts_;
  std::string name_lines_;
  std::size_t names_size_ = 0;
  std::string permission_lines_;
  std::size_t permissions_size_ = 0;
};

int framework_mode(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::cerr << "usage: gen_permissions framework <out.cpp> <manifest.json>...\n";
    return 2;
  }
  auto manifests = load_manifests({args.begin() + 1, args.end()});
  if (!manifests) {
    std::cerr << manifests.error() << "\n";
    return 1;
  }
  Tables tables;
  std::string manifest_rows;
  for (const auto& [key, manifest] : *manifests) {
    manifest_rows.append("    " + tables.add_manifest(key, manifest) + ",  // " + key + "\n");
  }
  std::string out =
      "// Generated by tools/gen_permissions from framework/manifests/; do not edit.\n"
      "// The manifests as tables (framework/permission_table.hpp), built into maps at start-up.\n"
      "#include <array>\n#include <string_view>\n\n"
      "#include \"framework/acl.hpp\"\n#include \"framework/permission_table.hpp\"\n\n"
      "namespace framework {\nnamespace {\n\n"
      "using permission_table::ManifestRow;\nusing permission_table::PermissionRow;\n"
      "using permission_table::Text;\n\n";
  out.append(tables.definitions());
  out.append("\n// In key order.\nconstexpr std::array<ManifestRow, " +
             std::to_string(manifests->size()) + "> kManifests{{\n" + manifest_rows + "}};\n");
  out.append(
      "\n}  // namespace\n\nManifestMap builtin_manifests() {\n"
      "  const auto table = tables();\n"
      "  ManifestMap manifests;\n"
      "  for (const ManifestRow& row : kManifests) {\n"
      "    manifests.emplace_hint(manifests.end(), table.at(row.key), table.manifest(row));\n"
      "  }\n"
      "  return manifests;\n}\n\n}  // namespace framework\n");
  if (auto ok = write_file(args[0], out); !ok) {
    std::cerr << ok.error() << "\n";
    return 1;
  }
  return 0;
}

// --- The program's data ----------------------------------------------------------------------

struct CapabilityData {
  std::string path;
  std::string identifier;
  std::string description;
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

Result<CapabilityData> read_capability(const std::string& path, const Json& json,
                                       const ManifestMap& manifests) {
  std::string where;
  if (json.is_object() && json.contains("identifier") && json.at("identifier").is_string()) {
    where = json.at("identifier").get<std::string>();
  }
  if (auto ok = members(path, where, json, {"identifier", "local", "windows", "permissions"},
                        {"description"});
      !ok) {
    return std::unexpected(ok.error());
  }
  CapabilityData capability;
  capability.path = path;
  auto id = string_member(path, "", json, "identifier");
  if (!id) return std::unexpected(id.error());
  if (!all_of_chars(*id, "-", true)) return fail(path, *id, "is not a capability identifier");
  capability.identifier = *id;
  auto description = string_member(path, *id, json, "description");
  if (!description) return std::unexpected(description.error());
  capability.description = *description;
  if (!json.at("local").is_boolean()) return fail(path, *id, "`local` must be true or false");
  capability.local = json.at("local").get<bool>();
  auto windows = strings(path, *id, json, "windows");
  if (!windows) return std::unexpected(windows.error());
  if (windows->empty()) return fail(path, *id, "applies to no window");
  for (const auto& label : *windows) {
    if (!is_window_label(label)) return fail(path, label, "is not a window label");
  }
  capability.windows = std::move(*windows);
  auto permissions = strings(path, *id, json, "permissions");
  if (!permissions) return std::unexpected(permissions.error());
  for (const auto& permission : *permissions) {
    if (!is_reference(permission)) return fail(path, permission, "is not a permission identifier");
    if (auto resolved = framework::resolve_permission(permission, manifests); !resolved) {
      return fail(path, permission, resolved.error().message());
    }
  }
  capability.permissions = std::move(*permissions);
  return capability;
}

// (command, window) pairs that a capability allows, each with the capability that allows it.
std::vector<std::pair<std::string, std::string>> allowed_pairs(const CapabilityData& capability,
                                                               const ManifestMap& manifests) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& id : capability.permissions) {
    const auto resolved = framework::resolve_permission(id, manifests).value();
    for (const auto& [key, permission] : resolved) {
      for (const auto& command : permission->commands_allowed) {
        for (const auto& window : capability.windows) {
          out.emplace_back(framework::command_key(key, command), window);
        }
      }
    }
  }
  return out;
}

struct Args {
  std::string header;
  std::string source;
  std::string commands;
  std::string runtime;
  std::vector<std::string> compiled;
  std::vector<std::string> manifests;
};

std::optional<Args> parse_app_args(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  Args out;
  out.header = args[0];
  out.source = args[1];
  std::vector<std::string>* list = nullptr;
  std::string* single = nullptr;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "--commands" || arg == "--runtime") {
      single = arg == "--commands" ? &out.commands : &out.runtime;
      list = nullptr;
    } else if (arg == "--compiled" || arg == "--manifests") {
      list = arg == "--compiled" ? &out.compiled : &out.manifests;
      single = nullptr;
    } else if (single != nullptr) {
      *single = arg;
      single = nullptr;
    } else if (list != nullptr) {
      list->push_back(arg);
    } else {
      return std::nullopt;
    }
  }
  if (out.commands.empty() || out.runtime.empty()) return std::nullopt;
  return out;
}

struct OwnCommands {
  std::vector<std::string> names;
  PermissionManifest manifest;
};

Result<OwnCommands> read_commands(const std::string& path) {
  auto json = read_json(path);
  if (!json) return std::unexpected(json.error());
  if (auto ok = members(path, "", *json, {"commands"}, {"withoutPermissions"}); !ok) {
    return std::unexpected(ok.error());
  }
  OwnCommands own;
  auto names = strings(path, "", *json, "commands");
  if (!names) return std::unexpected(names.error());
  auto without = strings(path, "", *json, "withoutPermissions");
  if (!without) return std::unexpected(without.error());
  for (const auto& name : *without) {
    if (std::ranges::find(*names, name) == names->end()) {
      return fail(path, name, "is listed without permissions but is not a command");
    }
  }
  std::vector<std::string> permitted;
  for (const auto& name : *names) {
    if (std::ranges::find(*without, name) == without->end()) permitted.push_back(name);
  }
  if (auto ok = add_pairs(path, own.manifest, permitted); !ok) return std::unexpected(ok.error());
  own.names = std::move(*names);
  return own;
}

std::string header_text(const OwnCommands& own, const std::vector<CapabilityData>& runtime) {
  std::string out =
      "// Generated by tools/gen_permissions from config/permissions/; do not edit.\n"
      "// The program's command list and the run-time capabilities, as checked at build time.\n"
      "#pragma once\n\n#include <array>\n#include <span>\n#include <string_view>\n\n"
      "namespace context::permission_data {\n\n";
  out.append("inline constexpr std::array<std::string_view, ")
      .append(std::to_string(own.names.size()))
      .append("> kOwnCommands")
      .append(list(own.names))
      .append(";\n\n");
  out.append(
      "struct RuntimeCapability {\n  std::string_view identifier;\n  bool local;\n"
      "  std::span<const std::string_view> windows;\n"
      "  std::span<const std::string_view> permissions;\n};\n\n");
  for (std::size_t i = 0; i < runtime.size(); ++i) {
    const auto n = std::to_string(i);
    out.append("inline constexpr std::string_view kWindows" + n + "[] = ")
        .append(list(runtime[i].windows))
        .append(";\n");
    out.append("inline constexpr std::string_view kPermissions" + n + "[] = ")
        .append(list(runtime[i].permissions))
        .append(";\n");
  }
  out.append("\n// In the order setup builds and adds them.\n");
  out.append("inline constexpr std::array<RuntimeCapability, " + std::to_string(runtime.size()) +
             "> kRuntimeCapabilities{{\n");
  for (std::size_t i = 0; i < runtime.size(); ++i) {
    const auto n = std::to_string(i);
    out.append("    {" + literal(runtime[i].identifier) + ", " +
               (runtime[i].local ? "true" : "false") + ", kWindows" + n + ", kPermissions" + n +
               "},\n");
  }
  out.append("}};\n\n}  // namespace context::permission_data\n");
  return out;
}

// Command -> (capability, windows) of each grant, in contribution order.
using GrantTable =
    std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>;

std::string source_text(const OwnCommands& own, const GrantTable& grants) {
  Tables tables;
  const std::string manifest =
      tables.add_manifest(std::string(framework::kAppManifestKey), own.manifest);
  std::string grant_rows;
  std::size_t grant_count = 0;
  for (const auto& [command, list_of] : grants) {
    for (const auto& [capability, windows] : list_of) {
      grant_rows.append("    {" + tables.text(command) + ", " + tables.text(capability) + ", " +
                        tables.range(windows) + "},  // " + command + " <- " + capability + "\n");
      ++grant_count;
    }
  }

  std::string out =
      "// Generated by tools/gen_permissions from config/permissions/; do not edit.\n"
      "// The program's manifest and compiled grants as tables (framework/permission_table.hpp),\n"
      "// built at start-up.\n"
      "#include <array>\n#include <string>\n#include <string_view>\n\n"
      "#include \"context/capabilities.hpp\"\n#include \"framework/permission_table.hpp\"\n\n"
      "namespace context {\nnamespace {\n\n"
      "namespace permission_table = framework::permission_table;\n"
      "using permission_table::ManifestRow;\n"
      "using permission_table::PermissionRow;\n"
      "using permission_table::Range;\n"
      "using permission_table::Text;\n\n"
      "// A compiled grant of a command to local pages.\n"
      "struct GrantRow {\n  Text command;\n  Text capability;\n  Range windows;\n};\n\n";
  out.append(tables.definitions());
  out.append("\nconstexpr ManifestRow kAppManifest" + manifest + ";\n\n");
  out.append(
      "// By command; a command's grants in the order their capabilities contribute them.\n");
  out.append("constexpr std::array<GrantRow, " + std::to_string(grant_count) + "> kGrants{{\n" +
             grant_rows + "}};\n");
  out.append(
      "\n}  // namespace\n\n"
      "framework::PermissionManifest app_manifest() {\n"
      "  return tables().manifest(kAppManifest);\n}\n\n"
      "framework::CompiledGrants compiled_grants() {\n"
      "  const auto table = tables();\n"
      "  framework::CompiledGrants grants;\n"
      "  auto& allowed = grants.allowed_by_command;\n"
      "  for (const GrantRow& row : kGrants) {\n"
      "    const auto command = allowed.try_emplace(allowed.end(), "
      "std::string(table.at(row.command)));\n"
      "    command->second.push_back(framework::ResolvedGrant{\n"
      "        .context = framework::ResolvedGrant::Context::local_pages,\n"
      "        .remote = {},\n"
      "        .window_patterns = table.names_in(row.windows),\n"
      "        .webview_patterns = {},\n"
      "        .capability = std::string(table.at(row.capability))});\n"
      "  }\n"
      "  return grants;\n}\n\n}  // namespace context\n");
  return out;
}

int app_mode(const std::vector<std::string>& arguments) {
  auto args = parse_app_args(arguments);
  if (!args) {
    std::cerr << "usage: gen_permissions app <out.hpp> <out.cpp> --commands <file> --runtime "
                 "<file> --compiled <file>... --manifests <file>...\n";
    return 2;
  }
  auto run = [&]() -> Result<std::pair<std::string, std::string>> {
    auto manifests = load_manifests(args->manifests);
    if (!manifests) return std::unexpected(manifests.error());
    auto own = read_commands(args->commands);
    if (!own) return std::unexpected(own.error());
    manifests->emplace(std::string(framework::kAppManifestKey), own->manifest);

    std::set<std::string, std::less<>> identifiers;
    // Compiled capabilities contribute in the order of their identifiers.
    std::vector<CapabilityData> compiled;
    for (const auto& path : args->compiled) {
      auto json = read_json(path);
      if (!json) return std::unexpected(json.error());
      auto capability = read_capability(path, *json, *manifests);
      if (!capability) return std::unexpected(capability.error());
      if (!capability->local) {
        return fail(path, capability->identifier, "a compiled capability must admit local pages");
      }
      if (!identifiers.insert(capability->identifier).second) {
        return fail(path, capability->identifier, "is the identifier of another capability");
      }
      compiled.push_back(std::move(*capability));
    }
    std::ranges::sort(compiled, {}, &CapabilityData::identifier);

    auto runtime_json = read_json(args->runtime);
    if (!runtime_json) return std::unexpected(runtime_json.error());
    if (auto ok = members(args->runtime, "", *runtime_json, {"capabilities"}, {}); !ok) {
      return std::unexpected(ok.error());
    }
    if (!runtime_json->at("capabilities").is_array()) {
      return fail(args->runtime, "", "`capabilities` must be a list");
    }
    std::vector<CapabilityData> runtime;
    for (const auto& entry : runtime_json->at("capabilities")) {
      auto capability = read_capability(args->runtime, entry, *manifests);
      if (!capability) return std::unexpected(capability.error());
      if (!identifiers.insert(capability->identifier).second) {
        return fail(args->runtime, capability->identifier,
                    "is the identifier of another capability");
      }
      runtime.push_back(std::move(*capability));
    }

    // Every compiled grant holds at run time as well, from a capability for local pages.
    std::set<std::pair<std::string, std::string>> repeated;
    for (const auto& capability : runtime) {
      if (!capability.local) continue;
      for (auto& pair : allowed_pairs(capability, *manifests)) repeated.insert(std::move(pair));
    }
    GrantTable grants;
    for (const auto& capability : compiled) {
      for (const auto& id : capability.permissions) {
        CapabilityData one = capability;
        one.permissions = {id};
        for (const auto& [command, window] : allowed_pairs(one, *manifests)) {
          if (!repeated.contains({command, window})) {
            return fail(capability.path, id,
                        "grants " + command + " to " + window +
                            ", which no run-time capability for local pages repeats");
          }
        }
      }
      // One grant per command the capability allows, carrying all its windows.
      for (const auto& id : capability.permissions) {
        const auto resolved = framework::resolve_permission(id, *manifests).value();
        for (const auto& [key, permission] : resolved) {
          for (const auto& command : permission->commands_allowed) {
            grants[framework::command_key(key, command)].emplace_back(capability.identifier,
                                                                      capability.windows);
          }
        }
      }
    }
    return std::pair{header_text(*own, runtime), source_text(*own, grants)};
  };
  auto texts = run();
  if (!texts) {
    std::cerr << texts.error() << "\n";
    return 1;
  }
  for (const auto& [path, text] :
       {std::pair{args->header, texts->first}, std::pair{args->source, texts->second}}) {
    if (auto ok = write_file(path, text); !ok) {
      std::cerr << ok.error() << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "framework")
    return framework_mode({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "app") return app_mode({args.begin() + 1, args.end()});
  std::cerr << "usage: gen_permissions framework|app ...\n";
  return 2;
}
