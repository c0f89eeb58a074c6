// The second process of the Windows platform tests. By its first argument:
//   instance <name> <file>  becomes the single instance <name>, writes <file>.ready once it serves,
//                           then records the first hand-over it hears in <file> and ends with 0
//   launch <name> <args…>   claims <name> with <args…>: 0 when the running instance took them
//   languages <file>        records the preferred interface languages in <file>
//   install <package> <plugins JSON>
//                           starts <package> as the installer with the arguments of the install
//                           mode those settings name, and ends with 0 once it has started
//   anything else           records its own command line in the file that the variable
//                           PLATFORM_HELPER_MARKER names (as a URL handler, as an installer),
//                           and before that its working folder in that file's name + ".folder"
// Records are texts each ended by a NUL, written to "<file>.tmp" and then renamed into place.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/detail/process.hpp"
#include "framework/detail/single_instance.hpp"
#include "framework/detail/updater_settings.hpp"
#include "framework/platform/win32/languages.hpp"
#include "framework/updater.hpp"
#include "support/text_win32.hpp"

namespace {

void record(const std::filesystem::path& file, const std::vector<std::string>& texts) {
  std::filesystem::path partial = file;
  partial += L".tmp";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (const auto& text : texts) out << text << '\0';
  }
  std::filesystem::rename(partial, file);
}

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(*support::wide_from_valid_utf8(utf8));
}

int become_instance(const std::vector<std::string>& args) {
  auto claim =
      framework::SingleInstance::claim({.folder = path_of(args[2])}, {{"instance"}, "C:\\"});
  if (!claim || claim->handed_over()) return 2;
  std::mutex mutex;
  std::optional<framework::LaterLaunch> heard;
  claim->instance->serve([&](framework::LaterLaunch launch) {
    std::lock_guard lock(mutex);
    if (!heard) heard = std::move(launch);
  });
  const auto file = path_of(args[3]);
  std::filesystem::path ready = file;
  ready += L".ready";
  record(ready, {});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(mutex);
      if (heard) {
        std::vector<std::string> texts = heard->args;
        texts.push_back(heard->cwd);
        record(file, texts);
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 3;
}

int launch(const std::vector<std::string>& args) {
  framework::LaterLaunch mine{{args.begin() + 3, args.end()}, framework::own_working_directory()};
  auto claim = framework::SingleInstance::claim({.folder = path_of(args[2])}, mine);
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().message.c_str());
    return 1;
  }
  return claim->handed_over() ? 0 : 4;
}

int install(const std::vector<std::string>& args) {
  auto words = framework::detail::configured_installer_arguments(
      nlohmann::ordered_json::parse(args[3]), *framework::detail::installer_settings_key());
  if (!words) return 5;
  auto started = framework::detail::start_installer(path_of(args[2]), *words);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text.c_str());
    return 6;
  }
  // As the update component does once the installer has started.
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace

int main() {
  const auto args = framework::own_command_line();
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "instance" && args.size() == 4) return become_instance(args);
  if (mode == "launch" && args.size() >= 3) return launch(args);
  if (mode == "languages" && args.size() == 3) {
    record(path_of(args[2]), framework::win32::preferred_ui_languages());
    return 0;
  }
  if (mode == "install" && args.size() == 4) return install(args);
  wchar_t marker[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", marker, 32768);
  if (length == 0 || length >= 32768) return 7;
  const std::filesystem::path marker_file(std::wstring(marker, length));
  std::filesystem::path folder_file = marker_file;
  folder_file += L".folder";
  record(folder_file, {framework::own_working_directory()});
  record(marker_file, args);
  return 0;
}
