// The update preferences file where only a POSIX system makes the case: links and FIFOs at the
// file's place, and a folder in which nothing can be created.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "updater/preferences.hpp"
#include "updater/update_error.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;

using fixtures::read_file;

const support::Version kRunning = *support::parse_version("0.3.0-rc.8");

TEST(ReadUpdatePreferences, ReportsLinksAndFifosAsReadFailures) {
  fixtures::TempDir dir;
  const fs::path path = dir.path() / kPreferencesFileName;
  // A link fails even to a valid file; a FIFO must not block the reader.
  const fs::path valid = dir.path() / "valid.json";
  ASSERT_TRUE(write_update_preferences(default_preferences(kRunning), valid));
  const std::string valid_bytes = read_file(valid);
  const struct {
    std::string what;
    std::function<void()> make;
  } cases[] = {
      {"link", [&] { fs::create_symlink(valid, path); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    c.make();
    EXPECT_EQ(describe_update_error(read_update_preferences(path, kRunning).error()),
              "UPDATE_PREFERENCES_READ_FAILED: not a regular file")
        << c.what;
    EXPECT_EQ(read_file(valid), valid_bytes) << c.what;
    fs::remove(path);
  }
}

TEST(PreferencesTemporaryName, RecognisesTheNamesTheWriterDraws) {
  // A folder in which nothing can be created: the failure names the temporary file tried.
  constexpr std::string_view at_path = " at path /proc/self/";
  for (int draw = 0; draw < 20; ++draw) {
    const auto written = write_update_preferences(default_preferences(kRunning),
                                                  "/proc/self/updater-preferences.json");
    ASSERT_FALSE(written);
    const std::string text = describe_update_error(written.error());
    const auto found = text.rfind(at_path);
    ASSERT_NE(found, std::string::npos) << text;
    const std::string name = text.substr(found + at_path.size());
    EXPECT_TRUE(is_preferences_temporary_name(name)) << name;
  }
}

}  // namespace
}  // namespace updater
