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

TEST(DiagnosticLog, RefusesLinksAndFifosAtEitherPath) {
  const auto link_at = [](const fs::path& path) {
    write_file(path.parent_path() / "target", "untouched");
    fs::create_symlink(path.parent_path() / "target", path);
  };
  const auto fifo_at = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  const testing_support::BlockedPath cases[] = {
      {"link at the log", link_at, false},
      {"link at the rotation", link_at, true},
      {"FIFO at the log (never blocks)", fifo_at, false},
      {"FIFO at the rotation", fifo_at, true},
  };
  for (const auto& c : cases) {
    // What a link points to is never written through it.
    testing_support::expect_refused(c, [&](const fs::path& folder) {
      if (fs::exists(folder / "target")) {
        EXPECT_EQ(read_file(folder / "target"), "untouched") << c.what;
      }
    });
  }
}

}  // namespace
}  // namespace updater
