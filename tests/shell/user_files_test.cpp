// The program's files in the per-user folder across restarts, with real files: a save never leaves
// a file that its owner cannot read back, and a start clears what saves cut short left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "companion/hub_window.hpp"
#include "shell/desktop_settings.hpp"
#include "support/files.hpp"
#include "tests/companion/companion_app.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/file_mode.hpp"
#include "tests/fixtures/headless_app.hpp"
#include "updater/preferences.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using fixtures::entries;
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

TEST(StaleTemporaries, AStartRemovesWhatSavesCutShortLeftAndNothingElse) {
  fixtures::TempDir outside;
  write_file(outside.path() / "pointed-to", "kept");
  std::set<std::string> stale;
  std::set<std::string> kept;
  HeadlessApp app(std::string(fixtures::kTestOrigin), [&](const fs::path& folder) {
    fs::create_directories(folder);
    write_file(folder / kDesktopSettingsFileName, R"({"autostartRequested":true})");
    kept.insert(std::string(kDesktopSettingsFileName));
    // Temporaries of the desktop settings', the hub geometry's and the update preferences' saves.
    for (const std::string_view target :
         {kDesktopSettingsFileName, kDesktopSettingsFileName, companion::kHubGeometryFileName}) {
      const std::string name = *support::hidden_temporary_name(target);
      write_file(folder / name, "{\"autostartReq");
      stale.insert(name);
    }
    write_file(folder / ".tmpAb12Cd", "{\n  \"schemaVersion\"");
    stale.insert(".tmpAb12Cd");
    // A link and a folder of the same names, and files of other names, stay.
    const std::string link = *support::hidden_temporary_name(kDesktopSettingsFileName);
    fs::create_symlink(outside.path() / "pointed-to", folder / link);
    fs::create_directory(folder / ".tmpXy34Zw");
    for (const std::string_view other : {".tmp-notes", "notes.tmp", ".tmpAb12Cd~"}) {
      write_file(folder / other, "mine");
      kept.insert(std::string(other));
    }
    kept.insert(link);
    kept.insert(".tmpXy34Zw");
  });
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();

  const fs::path folder = app.data_dir();
  for (const auto& name : entries(folder)) {
    EXPECT_FALSE(stale.contains(name)) << name;
  }
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;
  EXPECT_EQ(read_file(outside.path() / "pointed-to"), "kept");

  // The settings were read as saved, not from a half-written temporary.
  app.show("main", fixtures::kDashboardUrl);
  EXPECT_EQ(app.call("main", "get_autostart").value["requested"], true);
}

}  // namespace
}  // namespace shell
