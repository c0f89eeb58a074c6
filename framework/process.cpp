// The process's command line, working folder, executable and preferred languages, read on Linux.
#include "framework/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "framework/backend.hpp"
#include "support/environment.hpp"

namespace framework {

std::vector<std::string> own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // NUL-terminated arguments; an empty argument is an empty run between two NULs.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string own_working_directory() {
  std::string buffer(4096, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::expected<std::filesystem::path, Error> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(Error{"cannot locate the program: " + error.message()});
  return path;
}

namespace {

// "zh_HK.UTF-8" -> "zh-HK"; "C", "POSIX" and blanks -> nothing.
std::optional<std::string> language_tag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages_from(const EnvReader& env) {
  std::vector<std::string> languages;
  if (auto list = env("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      if (auto tag = language_tag(rest.substr(0, colon))) languages.push_back(std::move(*tag));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (!languages.empty()) return languages;
  }
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    // The first variable that is set decides, even when it names no language.
    if (auto tag = language_tag(*value)) languages.push_back(std::move(*tag));
    return languages;
  }
  return languages;
}

namespace detail {

std::vector<std::string> Backend::preferred_languages() {
  return preferred_languages_from([](std::string_view name) { return support::get_env(name); });
}

}  // namespace detail
}  // namespace framework
