// Registering the application's URL schemes on Linux: a desktop entry that names this executable as
// the handler of each scheme.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/detail/backend.hpp"
#include "framework/detail/process.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/unicode.hpp"

namespace framework {

namespace {

bool has_control_characters(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// A value of the desktop-entry type "string": backslashes doubled, control characters escaped.
std::string entry_string(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    }
  }
  return out;
}

// One argument of an Exec key, quoted so that no character of the path is read as a separator,
// a shell character or a field code.
std::string exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::expected<std::filesystem::path, Error> data_home() {
  if (auto value = support::get_env("XDG_DATA_HOME")) {
    std::filesystem::path path(*value);
    if (path.is_absolute()) return path;
  }
  if (auto home = support::get_env("HOME")) {
    std::filesystem::path path(*home);
    if (path.is_absolute()) return path / ".local" / "share";
  }
  return std::unexpected(Error{"unknown path"});
}

}  // namespace

namespace detail {

std::expected<std::string, Error> scheme_handler_entry(const SchemeRegistration& registration,
                                                       const std::filesystem::path& program) {
  std::string mime_types;
  for (const auto& scheme : registration.schemes) {
    if (!is_url_scheme(scheme)) {
      return std::unexpected(Error{"`" + scheme + "` is not a URL scheme"});
    }
    mime_types += "x-scheme-handler/" + scheme + ";";
  }
  const std::string program_text = program.string();
  // A desktop entry is UTF-8 text, one key per line: a path that cannot be written so is refused
  // rather than bent into something else.
  if (program_text.empty() || !support::is_valid_utf8(program_text) ||
      has_control_characters(program_text)) {
    return std::unexpected(Error{"the program's path cannot be written into a desktop entry"});
  }
  return "[Desktop Entry]\nType=Application\nName=" + entry_string(registration.product_name) +
         "\nExec=" + entry_string(exec_argument(program_text) + " %u") +
         "\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n";
}

std::expected<void, Error> write_scheme_handler_entry(const SchemeRegistration& registration) {
  if (registration.schemes.empty()) return {};
  if (registration.identifier.empty() || registration.identifier.find('/') != std::string::npos ||
      registration.identifier.front() == '.' || has_control_characters(registration.identifier)) {
    return std::unexpected(
        Error{"the identifier `" + registration.identifier + "` cannot name a desktop entry"});
  }
  auto program = own_executable();
  if (!program) return std::unexpected(program.error());
  auto entry = scheme_handler_entry(registration, *program);
  if (!entry) return std::unexpected(entry.error());
  auto data = data_home();
  if (!data) return std::unexpected(data.error());
  const auto folder = *data / "applications";
  if (auto made = support::ensure_dir(folder); !made) {
    return std::unexpected(
        Error{"cannot create " + folder.string() + ": " + made.error().message()});
  }
  const auto path = folder / (registration.identifier + ".desktop");
  if (auto written = support::atomic_replace(path, *entry); !written) {
    return std::unexpected(
        Error{"cannot write " + path.string() + ": " + written.error().message()});
  }
  return {};
}

}  // namespace detail
}  // namespace framework
