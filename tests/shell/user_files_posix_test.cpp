// The program's files in the per-user folder where only a POSIX system makes the case: a save never
// leaves a file that its owner cannot read back, and a start's clean-up never follows a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "companion/hub_window.hpp"
#include "shell/desktop_settings.hpp"
#include "support/files.hpp"
#include "tests/companion/companion_app.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/file_mode.hpp"
#include "tests/fixtures/headless_app.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using fixtures::HeadlessApp;
using fixtures::mode_of;
using fixtures::read_file;
using fixtures::write_file;
using nlohmann::json;

// The root user reads any file, so the new file's mode is checked as well as its content.
TEST(OwnerAccess, AutostartSavedOverAnUnreadableFileReadsBackAfterARestart) {
  HeadlessApp first(std::string(fixtures::kTestOrigin), [](const fs::path& folder) {
    const fs::path file = folder / kDesktopSettingsFileName;
    write_file(file, R"({"autostartRequested":false,"trayLocale":"fr"})");
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  });
  first.show("main", fixtures::kDashboardUrl);
  ASSERT_TRUE(first.call("main", "set_autostart", json{{"input", {{"enabled", true}}}}).resolved);
  const fs::path saved = first.data_dir() / kDesktopSettingsFileName;
  EXPECT_EQ(mode_of(saved), 0600);

  // A later start of the program on the same files.
  HeadlessApp restarted(std::string(fixtures::kTestOrigin), [&](const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy(first.data_dir(), folder, fs::copy_options::recursive);
  });
  restarted.show("main", fixtures::kDashboardUrl);
  EXPECT_EQ(restarted.call("main", "get_autostart").value["requested"], true);
  EXPECT_EQ(mode_of(restarted.data_dir() / kDesktopSettingsFileName), 0600);
}

TEST(OwnerAccess, SavesKeepTheOtherPermissionBitsAndAddTheOwnersAccess) {
  companion::testing::CompanionApp app;
  const fs::path settings = app.data_dir() / kDesktopSettingsFileName;
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case c : {Case{0000, 0600}, Case{0040, 0640}, Case{0444, 0644}, Case{0640, 0640}}) {
    SCOPED_TRACE(c.before);
    write_file(settings, "{}");
    ASSERT_EQ(::chmod(settings.c_str(), c.before), 0);
    ASSERT_TRUE(app.call("main", "set_autostart", json{{"input", {{"enabled", true}}}}).resolved);
    EXPECT_EQ(mode_of(settings), c.after);

    // The hub's geometry file goes through the same save.
    app.write_geometry_file("[1,2,700,4]");
    ASSERT_EQ(::chmod(app.geometry_path().c_str(), c.before), 0);
    ASSERT_TRUE(app.call("main", "hub_window_action", json{{"action", "open"}}).resolved);
    ASSERT_TRUE(app.call("main", "hub_window_action", json{{"action", "abort"}}).resolved);
    EXPECT_EQ(mode_of(app.geometry_path()), c.after);
    const auto geometry = companion::parse_geometry(app.geometry_file());
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->width, 700);
  }
}

TEST(StaleTemporaries, ALinkOfATemporarysNameStaysAndIsNotFollowed) {
  fixtures::TempDir outside;
  write_file(outside.path() / "pointed-to", "kept");
  std::string link;
  HeadlessApp app(std::string(fixtures::kTestOrigin), [&](const fs::path& folder) {
    fs::create_directories(folder);
    link = *support::hidden_temporary_name(kDesktopSettingsFileName);
    fs::create_symlink(outside.path() / "pointed-to", folder / link);
  });
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(app.data_dir() / link)));
  EXPECT_EQ(read_file(outside.path() / "pointed-to"), "kept");
}

}  // namespace
}  // namespace shell
