// The diagnostic log on Windows, against real files: a rotated file that a backup or sync tool
// left read-only is replaced at the next rotation all the same, rather than stopping the log.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "updater/diagnostic_log.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;

using fixtures::read_file;
using fixtures::write_file;

TEST(DiagnosticLogWin32, AReadOnlyRotatedFileIsReplacedAtTheNextRotation) {
  fixtures::TempDir dir;
  std::vector<std::string> failures;
  DiagnosticLog log{dir.path() / kDiagnosticLogFileName,
                    [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1)); },
                    [&failures](std::string_view line) { failures.emplace_back(line); }};
  write_file(log.rotated_path(), "older rotation\n");
  ASSERT_TRUE(::SetFileAttributesW(log.rotated_path().c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string full(kDiagnosticLogRotateBytes, 'x');
  write_file(log.path(), full);

  for (int i = 0; i < 2; ++i) {
    append_diagnostic_log(log, request_started_record("op", "metadata", 1));
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(read_file(log.rotated_path()), full);
  const std::string appended = read_file(log.path());
  EXPECT_EQ(std::count(appended.begin(), appended.end(), '\n'), 2) << appended;
}

}  // namespace
}  // namespace updater
