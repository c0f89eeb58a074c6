#include "tools/gen_permissions/writing.hpp"

#include <fstream>

namespace gen_permissions {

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

}  // namespace gen_permissions
