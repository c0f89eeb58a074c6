// The program's files in the per-user folder across restarts, with real files: a start clears what
// saves cut short left behind (the owner's access to what saves leave: user_files_posix_test).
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

}  // namespace
}  // namespace shell
