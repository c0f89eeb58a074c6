// The installer's start on Windows: the verified package copied beside itself under an `.exe`
// name and started with the words of the configured install mode; the program then ends with 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/detail/updater_settings.hpp"
#include "framework/updater.hpp"
#include "support/text_win32.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/windows/platform/wine_helpers.hpp"

namespace framework {
namespace {

using namespace platform_testing;

// The configuration's settings of the update component, as the program carries them.
constexpr const char* kPlugins =
    R"({"updater":{"windows":{"installMode":"passive","installModeArgs":["/passive"]}}})";

// The helper, copied where a download leaves a package: a file without an extension.
std::filesystem::path package_in(const std::filesystem::path& folder) {
  const auto package = folder / "brambleton-installer";
  std::filesystem::copy_file(helper_program(), package);
  return package;
}

TEST(Installer, StartsFromAnExeCopyWithTheInstallModesWords) {
  fixtures::TempDir temp;
  const auto package = package_in(temp.path());
  const auto marker = temp.path() / "installer-started";
  const auto words = detail::configured_installer_arguments(
      nlohmann::ordered_json::parse(kPlugins), *framework::detail::installer_settings_key());
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(detail::installer_settings_key(), "windows");
  auto installer = package;
  installer += L".exe";
  // What an earlier attempt that failed to start may have left is replaced, never started.
  fixtures::write_file(installer, "not a program");
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", marker.c_str());
  auto started = detail::start_installer(package, *words);
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", nullptr);
  ASSERT_TRUE(started.has_value()) << started.error().text;
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(std::filesystem::file_size(installer), std::filesystem::file_size(package));
  const auto records = split_records(fixtures::read_file(marker));
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0], support::utf8_from_wide(installer.wstring(), support::IllFormed::replace));
  EXPECT_EQ(records[1], "/passive");

  auto missing = detail::start_installer(temp.path() / "no-package", *words);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text.find("failed to start installer"), std::string::npos);
}

TEST(Installer, TheProgramEndsWithZeroOnceTheInstallerHasStarted) {
  fixtures::TempDir temp;
  const auto package = package_in(temp.path());
  const auto marker = temp.path() / "installer-started";
  Process program(helper_program(),
                  {helper_program().wstring(), L"install", package.wstring(),
                   *support::wide_from_valid_utf8(kPlugins)},
                  {{L"PLATFORM_HELPER_MARKER", marker.wstring()}});
  EXPECT_EQ(program.wait(), 0U);
  ASSERT_TRUE(wait_for_file(marker));
  const auto records = split_records(fixtures::read_file(marker));
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[1], "/passive");
}

TEST(Installer, AnInstallerThatNeedsElevationIsStartedThroughTheShell) {
  GTEST_SKIP() << "Wine starts every program with the rights it asks for, so CreateProcessW never "
                  "answers ERROR_ELEVATION_REQUIRED and the shell's \"runas\" path cannot be shown";
}

}  // namespace
}  // namespace framework
