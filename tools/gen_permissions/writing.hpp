// Writing the generator's C++: literals, lists, and the tables of one generated file.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gen_permissions/reading.hpp"

namespace gen_permissions {

// A C++ string literal holding `text`.
std::string literal(std::string_view text);
// A braced list of literals.
std::string list(const std::vector<std::string>& items);
Result<> write_file(const std::string& path, const std::string& text);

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

}  // namespace gen_permissions
