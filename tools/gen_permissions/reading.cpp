/*
 * Turns the framework's JSON manifests into one checked map from key to permissions, using small
 * helpers for name rules and JSON shape. load_manifests reads the files one by one into the map
 * and a side list of sources, then resolves the default sets in a second pass, since a set may
 * refer to a manifest read later. Failures travel as values: the first one ends the load and is
 * handed up unchanged as a line of text built by fail.
 */
#include "tools/gen_permissions/reading.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace gen_permissions {
namespace {

std::string dashed(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

}  // namespace

// Returns a bare std::unexpected rather than a Result, so the same call converts to the return
// type of functions with different value types.
std::unexpected<std::string> fail(std::string_view file, std::string_view identifier,
                                  std::string_view problem) {
  std::string text(file);
  if (!identifier.empty()) text.append(": `").append(identifier).append("`");
  return std::unexpected(text.append(": ").append(problem));
}

// The test on the first character also refuses empty text and keeps `extra` characters and digits
// from leading: with "-" as extra, "a-b" passes and "-b" fails.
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
// A leading colon already fails the first-letter rule, so only trailing and doubled ones need a
// test here: "core:window:allow-show" passes, "core:" and "a::b" do not.
bool is_reference(std::string_view text) {
  return all_of_chars(text, ":-", false) && !text.ends_with(':') &&
         text.find("::") == std::string_view::npos;
}
// Looser than the other name rules: capitals, digits and the wildcards `*` and `?` pass in any
// position, so "*" alone is valid, but empty text is not.
bool is_window_label(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-/:_*?").find(c) != std::string_view::npos;
  });
}

Result<Json> read_json(const std::string& path) {
  // Binary mode keeps line ends untranslated, so the byte offset in a parse error counts bytes as
  // they are in the file.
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
  // Entries of a manifest's `permissions` list arrive here unchecked, so this is what refuses a
  // bare string or number among them.
  if (!object.is_object()) return fail(path, where, "expected a JSON object");
  // Unknown names are looked for before missing ones, so a misspelt required member is reported as
  // the unknown `comands`, not as a missing `commands`.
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
    // The error names the repeated value itself instead of `where`. The linear search keeps the
    // list in file order.
    if (std::ranges::find(out, value) != out.end()) return fail(path, value, "is listed twice");
    out.push_back(std::move(value));
  }
  return out;
}

Result<std::string> string_member(const std::string& path, std::string_view where,
                                  const Json& object, std::string_view key) {
  auto it = object.find(key);
  // Absent and empty look alike to the caller. load_manifest runs members first, and is_entry_name
  // then refuses an empty value.
  if (it == object.end()) return std::string();
  if (!it->is_string()) return fail(path, where, "`" + std::string(key) + "` must be a string");
  return it->get<std::string>();
}

// "allow-x"/"deny-x" for every command; the naming rule.
Result<> add_pairs(const std::string& path, PermissionManifest& manifest,
                   const std::vector<std::string>& commands) {
  for (const auto& command : commands) {
    if (!is_command_name(command)) return fail(path, command, "is not a command name");
    for (bool allow : {true, false}) {
      Permission permission;
      // The command "create_window" gives "allow-create-window" and "deny-create-window", while
      // the command lists keep the underscore. Command names cannot hold a hyphen, so two
      // different commands never meet in one identifier.
      permission.identifier = (allow ? "allow-" : "deny-") + dashed(command);
      (allow ? permission.commands_allowed : permission.commands_denied).push_back(command);
      // A copy is needed because the emplace moves `permission` away, and the error text still
      // uses the identifier.
      const std::string id = permission.identifier;
      if (!manifest.permissions.emplace(id, std::move(permission)).second) {
        return fail(path, id, "is defined twice");
      }
    }
  }
  return {};
}

namespace {

// Remembers which file a key came from, so that check_default_sets can name the file once loading
// is over.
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
  // "core:window" is checked as "window"; "core:" leaves nothing and fails, as does a colon
  // anywhere else.
  if (!is_entry_name(bare)) return fail(path, *key, "is not a manifest key");
  if (manifests.contains(*key)) return fail(path, *key, "is defined by another manifest too");

  PermissionManifest manifest;
  auto commands = strings(path, *key, *json, "commands");
  if (!commands) return std::unexpected(commands.error());
  // The generated pairs go in before the listed permissions, so a manifest with the command "open"
  // that also lists "allow-open" is refused as defining it twice.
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
          // Only commands declared by this same manifest may be named.
          if (std::ranges::find(*commands, command) == commands->end()) {
            return fail(path, *id, "names `" + command + "`, which is not a command of " + *key);
          }
        }
        *list = std::move(*named);
      }
      for (auto [member, scope] : {std::pair{"scopeAllow", &permission.scope_allowed},
                                   std::pair{"scopeDeny", &permission.scope_denied}}) {
        // An absent scope leaves the optional unset, while an empty list sets it to an empty
        // vector; Tables later writes these as "" and "[]". Elements are taken as they stand,
        // whatever their JSON type.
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

  // Asked separately because strings gives an empty list for an absent member too: no `default`
  // means no set, whereas `[]` means a set without members.
  if (json->contains("default")) {
    auto members_of_default = strings(path, *key, *json, "default");
    if (!members_of_default) return std::unexpected(members_of_default.error());
    for (const auto& member : *members_of_default) {
      // Checks the spelling only; whether the reference leads anywhere is settled once all
      // manifests are loaded.
      if (!is_reference(member)) return fail(path, member, "is not a permission identifier");
    }
    manifest.default_set = PermissionSet{"default", "", std::move(*members_of_default)};
  }
  // Must precede the emplace, which moves the key away. Both come after the file's own checks, so
  // a refused file adds to neither container.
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
    // Falls back to the manifest being resolved when the error's key belongs to no loaded file;
    // this second search always succeeds, as `source` is itself in the list.
    if (at == sources.end()) at = std::ranges::find(sources, source.key, &Source::key);
    const std::string set = error.set.empty() ? "default" : error.set;
    return fail(at->path, at->key + ":" + set, error.message());
  }
  return {};
}

}  // namespace

Result<ManifestMap> load_manifests(std::vector<std::string> paths) {
  // Sorting makes the outcome independent of the order given: of two files with one key, the later
  // path is the one reported.
  std::ranges::sort(paths);
  ManifestMap manifests;
  std::vector<Source> sources;
  for (const auto& path : paths) {
    if (auto ok = load_manifest(path, manifests, sources); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = check_default_sets(manifests, sources); !ok) return std::unexpected(ok.error());
  return manifests;
}

}  // namespace gen_permissions
