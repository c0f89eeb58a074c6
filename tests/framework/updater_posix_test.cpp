// The installer's start where the installer is a shell script: detached, without the program's
// descriptors, with the words it is given, only once the file started has passed its check
// (Windows's: tests/windows/platform/installer_test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>
#include <thread>

#include "framework/detail/updater_settings.hpp"
#include "framework/updater.hpp"
#include "tests/framework/updater_fixture.hpp"

namespace framework {
namespace {

using namespace update_testing;
using Kind = UpdateComponentError::Kind;
using ::testing::HasSubstr;

TEST(UpdaterInstaller, TheInstallerStartsDetachedWithoutOurDescriptors) {
  fixtures::TempDir dir;
  const fs::path marker = dir.path() / "marker";
  const fs::path script = dir.path() / "installer";
  // Lists its open descriptors (beyond the standard three, only the one `ls` opens itself).
  write_file(script, "#!/bin/sh\nls /proc/self/fd > '" + marker.string() + ".tmp'\nmv '" +
                         marker.string() + ".tmp' '" + marker.string() + "'\n");
  // The kernel runs a script directly only with its execute bit set, and owner_all includes it.
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(detail::start_installer(script).has_value());
  // The start does not wait for the script, so the marker is polled for up to 100 × 50 ms, 5
  // seconds. The script renames a finished temporary file to the marker, so once it exists its
  // listing is complete.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  const std::string listed = read_file(marker);
  EXPECT_FALSE(listed.empty());
  // Each descriptor is one line: 0, 1, 2 and the one ls holds make 4. A fifth would be inherited
  // from this process.
  std::size_t descriptors = 0;
  for (char c : listed) descriptors += c == '\n' ? 1 : 0;
  EXPECT_LE(descriptors, 4U) << listed;

  // A path that cannot be run is reported by the call itself, not lost in the detached process.
  auto missing = detail::start_installer(dir.path() / "nothing-here");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().text, HasSubstr("failed to start installer"));
}

TEST(UpdaterInstaller, TheFileStartedIsTheFileCheckedAndARefusalStartsNothing) {
  fixtures::TempDir dir;
  const fs::path marker = dir.path() / "marker";
  const fs::path script = dir.path() / "installer";
  write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  // The check's own error must come back with its kind intact, not wrapped as a failed start.
  const auto refused = detail::start_installer(
      script, {}, [](const fs::path&) -> std::expected<void, UpdateComponentError> {
        return std::unexpected(
            UpdateComponentError{Kind::signature_verification, std::nullopt, "refused"});
      });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::signature_verification);
  // Nothing signals that a process was not started, so a fixed wait gives a wrongly started script
  // time to leave its marker.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(marker));

  fs::path checked;
  const auto pass = [&](const fs::path& file) -> std::expected<void, UpdateComponentError> {
    checked = file;
    return {};
  };
  // The marker is still absent here, so its appearance below can come from this start alone.
  ASSERT_TRUE(detail::start_installer(script, {}, pass).has_value());
  EXPECT_EQ(checked, script);
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker));
}

TEST(UpdaterInstaller, TheInstallerGetsTheWordsItIsGiven) {
  // Linux has no install mode: the program starts the package without the Windows words.
  EXPECT_FALSE(detail::installer_settings_key().has_value());

  fixtures::TempDir dir;
  const fs::path marker = dir.path() / "marker";
  const fs::path script = dir.path() / "installer";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + ".tmp'\nmv '" +
                         marker.string() + ".tmp' '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  // The space in the second word shows that words are passed as separate arguments: split by a
  // shell, it would print as two lines, "/x" and "y".
  ASSERT_TRUE(detail::start_installer(script, {"/passive", "/x y"}).has_value());
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(marker), "/passive\n/x y\n");
}

}  // namespace
}  // namespace framework
