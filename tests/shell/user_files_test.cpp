// The program's files in the per-user folder across restarts, with real files: a start clears what
// saves cut short left behind and puts back a file left under its backup name (the owner's access
// to what saves leave: user_files_posix_test).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "companion/hub_window.hpp"
#include "shell/desktop_settings.hpp"
#include "support/files.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/headless_app.hpp"
#include "updater/preferences.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using fixtures::entries;
using fixtures::HeadlessApp;
using fixtures::read_file;
using fixtures::write_file;
using nlohmann::json;

TEST(StaleTemporaries, AStartRemovesWhatSavesCutShortLeftAndNothingElse) {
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
    // A folder of the same name, and files of other names, stay (a link: user_files_posix_test).
    fs::create_directory(folder / ".tmpXy34Zw");
    for (const std::string_view other : {".tmp-notes", "notes.tmp", ".tmpAb12Cd~"}) {
      write_file(folder / other, "mine");
      kept.insert(std::string(other));
    }
    kept.insert(".tmpXy34Zw");
  });
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();

  const fs::path folder = app.data_dir();
  for (const auto& name : entries(folder)) {
    EXPECT_FALSE(stale.contains(name)) << name;
  }
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;

  // The settings were read as saved, not from a half-written temporary.
  app.show("main", fixtures::kDashboardUrl);
  EXPECT_EQ(app.call("main", "get_autostart").value["requested"], true);
}

// A replacement on Windows stopped half way, the old files under their backup names and the new
// ones in temporaries: a start puts the settings back before it reads them, and a backup beside
// its file goes.
TEST(StaleTemporaries, AStartPutsBackWhatAReplacementLeftUnderItsBackupName) {
  HeadlessApp app(std::string(fixtures::kTestOrigin), [&](const fs::path& folder) {
    fs::create_directories(folder);
    write_file(*support::backup_path(folder / kDesktopSettingsFileName),
               R"({"autostartRequested":true})");
    write_file(folder / *support::hidden_temporary_name(kDesktopSettingsFileName),
               R"({"autostartRequested":false})");
    write_file(folder / companion::kHubGeometryFileName, "[1,2,3,4]");
    write_file(*support::backup_path(folder / companion::kHubGeometryFileName), "[0,0,1,1]");
  });
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();

  const fs::path folder = app.data_dir();
  EXPECT_EQ(read_file(folder / kDesktopSettingsFileName), R"({"autostartRequested":true})");
  EXPECT_EQ(read_file(folder / companion::kHubGeometryFileName), "[1,2,3,4]");
  for (const auto& name : entries(folder)) {
    EXPECT_FALSE(support::is_hidden_temporary_name(name)) << name;
    EXPECT_FALSE(support::backed_up_file(name).has_value()) << name;
  }
  app.show("main", fixtures::kDashboardUrl);
  EXPECT_EQ(app.call("main", "get_autostart").value["requested"], true);
}

}  // namespace
}  // namespace shell
