// The installer's start on Windows: the package copied beside itself under an `.exe` name, the
// copy checked and held unchangeable until it has started, in its own folder, with the words of
// the configured install mode; the program then ends with 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <expected>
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

// The working folder the helper recorded beside the marker.
std::filesystem::path recorded_folder(const std::filesystem::path& marker) {
  auto file = marker;
  file += L".folder";
  const auto records = split_records(fixtures::read_file(file));
  if (records.size() != 1) return {};
  return std::filesystem::path(*support::wide_from_valid_utf8(records[0]));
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
  // In its own folder, not the program's (which the installer may be about to replace).
  std::error_code error;
  EXPECT_TRUE(std::filesystem::equivalent(recorded_folder(marker), temp.path(), error))
      << recorded_folder(marker) << " " << error.message();

  auto missing = detail::start_installer(temp.path() / "no-package", *words);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text.find("failed to start installer"), std::string::npos);
}

// The check is made on the very file started, the copy, while nobody can write, rename or remove
// it; a check that fails starts nothing and is the answer.
TEST(Installer, TheFileStartedIsTheFileCheckedHeldAgainstChangesUntilItHasStarted) {
  fixtures::TempDir temp;
  const auto package = package_in(temp.path());
  const auto marker = temp.path() / "installer-started";
  auto installer = package;
  installer += L".exe";
  struct Seen {
    std::filesystem::path checked;
    DWORD write_error = 0, delete_error = 0, rename_error = 0;
    bool readable = false;
  } seen;
  const auto check =
      [&](const std::filesystem::path& file) -> std::expected<void, UpdateComponentError> {
    seen.checked = file;
    const auto refusal = [](HANDLE opened) {
      const DWORD error = ::GetLastError();
      if (opened == INVALID_HANDLE_VALUE) return error;
      ::CloseHandle(opened);
      return static_cast<DWORD>(ERROR_SUCCESS);
    };
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    seen.write_error = refusal(::CreateFileW(file.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    seen.delete_error = ::DeleteFileW(file.c_str()) ? ERROR_SUCCESS : ::GetLastError();
    auto elsewhere = file;
    elsewhere += L".moved";
    seen.rename_error =
        ::MoveFileExW(file.c_str(), elsewhere.c_str(), 0) ? ERROR_SUCCESS : ::GetLastError();
    seen.readable =
        refusal(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) == ERROR_SUCCESS;
    return {};
  };
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", marker.c_str());
  auto started = detail::start_installer(package, {"/passive"}, check);
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", nullptr);
  ASSERT_TRUE(started.has_value()) << started.error().text;
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(seen.checked, installer);
  EXPECT_EQ(seen.write_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_NE(seen.delete_error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(seen.rename_error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(seen.readable);
  EXPECT_EQ(split_records(fixtures::read_file(marker)).front(),
            support::utf8_from_wide(installer.wstring(), support::IllFormed::replace));

  // Refused: nothing starts, and the check's error is the answer.
  const auto refused_marker = temp.path() / "refused-started";
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", refused_marker.c_str());
  auto refused = detail::start_installer(
      package, {"/passive"},
      [](const std::filesystem::path&) -> std::expected<void, UpdateComponentError> {
        return std::unexpected(UpdateComponentError{UpdateComponentError::Kind::other, std::nullopt,
                                                    "signature refused"});
      });
  ::SetEnvironmentVariableW(L"PLATFORM_HELPER_MARKER", nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "signature refused");
  EXPECT_FALSE(wait_for_file(refused_marker, std::chrono::milliseconds(1500)));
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
