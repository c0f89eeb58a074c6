// The update service's start where only a POSIX system can make the file write fail: the process's
// file size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tests/updater/update_app.hpp"
#include "updater/startup.hpp"

namespace updater {
namespace {

using testing_support::UpdateApp;

const support::Version kRunning = *support::parse_version("0.3.0-rc.8");

Preferences with_expected_version(std::string version) {
  Preferences preferences = default_preferences(kRunning);
  preferences.expected_version = std::move(version);
  return preferences;
}

TEST(UpdateService, AClearedExpectedVersionThatCannotBeWrittenStartsItFailed) {
  // The installation took effect, but no file may grow past 64 bytes while the program starts:
  // the read succeeds, the rewrite without `expectedVersion` fails.
  std::filesystem::path prepared;
  std::optional<UpdateApp> app;
  {
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    app.emplace(
        testing_support::without_background_checks(), [&](const std::filesystem::path& folder) {
          prepared = folder / kPreferencesFileName;
          std::filesystem::create_directories(prepared.parent_path());
          ASSERT_TRUE(write_update_preferences(with_expected_version("0.3.0-rc.8"), prepared));
          struct rlimit small = old_limit;
          small.rlim_cur = 64;
          ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        });
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);
  }
  ASSERT_TRUE(app->setup_result().has_value());
  const UpdateState state = state_snapshot(app->service());
  EXPECT_EQ(state.status, UpdateStatus::failed);
  ASSERT_TRUE(state.error.has_value());
  EXPECT_TRUE(state.error->starts_with("UPDATE_PREFERENCES_WRITE_FAILED")) << *state.error;
  ASSERT_TRUE(state.preferences.has_value());
  EXPECT_EQ(state.preferences->expected_version, std::nullopt);
  // The file still records the installation, so the next start compares again.
  const auto file = read_update_preferences(prepared, kRunning);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->expected_version, "0.3.0-rc.8");
}

}  // namespace
}  // namespace updater
