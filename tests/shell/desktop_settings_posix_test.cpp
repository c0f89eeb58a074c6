// Desktop settings where only a POSIX system makes the case: FIFOs and links in the file's place,
// and the system's own texts for a failed save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "shell/desktop_settings.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/headless_app.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using fixtures::HeadlessApp;
using fixtures::rejected;
using fixtures::TempDir;
using fixtures::write_file;
using nlohmann::json;

constexpr std::string_view kDashboard = "https://app.example.test/dashboard/settings";

TEST(DesktopSettingsFile, AFifoOrALinkGivesTheDefaultsAndIsLeftAlone) {
  TempDir dir;
  const fs::path valid = dir.path() / "valid.json";
  write_file(valid, R"({"autostartRequested":true,"trayLocale":"zh-TW"})");

  // A FIFO without a writer would block a plain open forever.
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_desktop_settings(fifo), DesktopSettings{});
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

  // A link is not followed, even to a valid file.
  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(valid, link);
  EXPECT_EQ(load_desktop_settings(link), DesktopSettings{});
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(DesktopSettingsFile, SaveFailuresAnswerTheSystemsText) {
  TempDir dir;
  write_file(dir.path() / "blocked", "x");
  DesktopSettings wish;
  wish.autostart_requested = true;
  EXPECT_EQ(save_desktop_settings(dir.path() / "blocked" / "desktop-settings.json", wish).error(),
            "Not a directory");
  fs::create_directories(dir.path() / "taken" / "desktop-settings.json");
  EXPECT_EQ(save_desktop_settings(dir.path() / "taken" / "desktop-settings.json", wish).error(),
            "Is a directory");
}

TEST(AutostartFiles, SetupStartsWhenTheFileIsAFifoOrALink) {
  for (const auto& make : {+[](const fs::path& file) {
                             fs::create_directories(file.parent_path());
                             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                           },
                           +[](const fs::path& file) {
                             write_file(file.parent_path() / "real.json",
                                        R"({"autostartRequested":true})");
                             fs::create_symlink(file.parent_path() / "real.json", file);
                           }}) {
    HeadlessApp app(std::string(fixtures::kTestOrigin),
                    [&](const fs::path& folder) { make(folder / "desktop-settings.json"); });
    ASSERT_TRUE(app.setup_result().has_value());
    app.show("main", kDashboard);
    EXPECT_EQ(app.call("main", "get_autostart").value["requested"], false);
  }
}

TEST(AutostartFiles, AFailedSaveAnswersTheSystemsText) {
  HeadlessApp app;
  app.show("main", kDashboard);
  // A regular file where the program's folder should be (in place of the one setup made).
  fs::remove_all(app.data_dir());
  write_file(app.data_dir(), "not a folder");
  EXPECT_EQ(app.call("main", "set_autostart", json{{"input", {{"enabled", true}}}}),
            rejected("Not a directory"));
  EXPECT_EQ(app.call("main", "get_autostart").value["requested"], true);
}

}  // namespace
}  // namespace shell
