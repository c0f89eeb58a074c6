// The diagnostic log where only a POSIX system makes the case: links and FIFOs at the log's paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/file_bytes.hpp"
#include "tests/updater/log_fixture.hpp"
#include "updater/diagnostic_log.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::write_file;
using testing_support::LogFixture;
using testing_support::sample_record;

TEST(DiagnosticLog, RefusesLinksAndFifosAtEitherPath) {
  const auto link_at = [](const fs::path& path) {
    write_file(path.parent_path() / "target", "untouched");
    fs::create_symlink(path.parent_path() / "target", path);
  };
  const auto fifo_at = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  const struct {
    std::string what;
    std::function<void(const fs::path&)> make;
    bool at_rotated;
  } cases[] = {
      {"link at the log", link_at, false},
      {"link at the rotation", link_at, true},
      {"FIFO at the log (never blocks)", fifo_at, false},
      {"FIFO at the rotation", fifo_at, true},
  };
  for (const auto& c : cases) {
    LogFixture fixture;
    const fs::path blocked = c.at_rotated ? fixture.rotated() : fixture.path();
    c.make(blocked);
    // A full log next to a blocked rotation is neither rotated nor written.
    if (c.at_rotated) write_file(fixture.path(), std::string(kDiagnosticLogRotateBytes, 'z'));
    const auto before = fs::symlink_status(blocked).type();

    append_diagnostic_log(fixture.log, sample_record());
    append_diagnostic_log(fixture.log, sample_record());

    EXPECT_EQ(fixture.failures, std::vector<std::string>(2, std::string(kDiagnosticLogUnavailable)))
        << c.what;
    EXPECT_EQ(fs::symlink_status(blocked).type(), before) << c.what;
    if (c.at_rotated) {
      EXPECT_EQ(read_file(fixture.path()), std::string(kDiagnosticLogRotateBytes, 'z')) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(fixture.rotated()))) << c.what;
    }
    if (fs::exists(fixture.dir.path() / "target")) {
      EXPECT_EQ(read_file(fixture.dir.path() / "target"), "untouched") << c.what;
    }
  }
}

}  // namespace
}  // namespace updater
