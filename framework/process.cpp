// What every platform reads the same way: the preferred interface languages from the locale
// environment (the Linux source), and the installer's arguments from the configuration.
#include "framework/detail/process.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/detail/updater_settings.hpp"
#include "framework/updater.hpp"

namespace framework {

namespace {

// "zh_HK.UTF-8" -> "zh-HK"; "C", "POSIX" and blanks -> nothing.
std::optional<std::string> language_tag(std::string_view locale) {
  // Cuts at the first "." or "@", or keeps everything when there is neither. This comes before the
  // tests below, so that "C.UTF-8" is also recognized as "C".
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
    // "de_AT::en" gives "de-AT" and "en", because the empty entry in the middle yields no tag.
    // After a trailing colon the rest is empty and the loop ends.
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      if (auto tag = language_tag(rest.substr(0, colon))) languages.push_back(std::move(*tag));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A LANGUAGE with no usable entry, such as "C", does not decide; the variables below are then
    // asked.
    if (!languages.empty()) return languages;
  }
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    // The first variable that is set decides, even when it names no language.
    if (auto tag = language_tag(*value)) languages.push_back(std::move(*tag));
    // So LC_ALL=C gives an empty list even if LANG is de_DE.
    return languages;
  }
  return languages;
}

namespace detail {

// Walks from "updater" to the platform's entry and its install mode. A level that is absent, or
// not an object, means that nothing is configured and gives an empty list; a mode or argument list
// of the wrong type is an error.
std::expected<std::vector<std::string>, std::string> configured_installer_arguments(
    const nlohmann::ordered_json& plugins, std::string_view platform_key) {
  std::vector<std::string> words;
  const auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return words;
  const auto windows = updater->find(platform_key);
  if (windows == updater->end() || !windows->is_object()) return words;
  const auto mode = windows->find("installMode");
  // Arguments count only together with a mode; without one they are not even checked.
  if (mode == windows->end()) return words;
  // Must come before the checks below, whose messages read the mode as a string; get would throw
  // for another type.
  if (!mode->is_string()) return std::unexpected("the install mode is not a text");
  const auto list = windows->find("installModeArgs");
  if (list == windows->end()) return words;
  if (!list->is_array()) {
    return std::unexpected("the arguments of the install mode `" + mode->get<std::string>() +
                           "` are not a list");
  }
  for (const auto& word : *list) {
    if (!word.is_string()) {
      return std::unexpected("an argument of the install mode `" + mode->get<std::string>() +
                             "` is not a text");
    }
    words.push_back(word.get<std::string>());
  }
  return words;
}

}  // namespace detail

}  // namespace framework
