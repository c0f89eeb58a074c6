// A diagnostic log in a temporary folder, as the log's tests use it: a fixed clock, counted failure
// lines and a replaceable write, so that a full disk can be played.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "updater/diagnostic_log.hpp"

namespace updater::testing_support {

inline constexpr std::int64_t kNow = 1700000000;

// A log in a temporary folder with a fixed clock and a counted failure line.
struct LogFixture {
  fixtures::TempDir dir;
  std::mutex failures_mutex;  // the failure line is reported outside the log's lock
  std::vector<std::string> failures;
  std::chrono::system_clock::time_point now{std::chrono::seconds(kNow)};
  support::WriteOnce write = support::write_once;  // how each line goes into the file
  DiagnosticLog log{dir.path() / kDiagnosticLogFileName, [this] { return now; },
                    [this](std::string_view line) {
                      std::lock_guard lock(failures_mutex);
                      failures.emplace_back(line);
                    },
                    [this](int fd, std::string_view bytes) { return write(fd, bytes); }};

  std::filesystem::path path() const { return log.path(); }
  std::filesystem::path rotated() const { return log.rotated_path(); }
};

inline LogRecord sample_record() {
  return request_started_record("0b5c6a4e-6f4e-4c39-9a57-0d7c4b3f0c21", "metadata", 1);
}

// Something other than a regular file made at the log's path or at its rotation's.
struct BlockedPath {
  std::string what;
  std::function<void(const std::filesystem::path&)> make;
  bool at_rotated;
};

// The log refuses to write or rotate through the blocked path and leaves it as it was, reporting
// each refused record once; a full log beside a blocked rotation is neither rotated nor written.
// `then` looks at the log's folder afterwards.
inline void expect_refused(const BlockedPath& c,
                           const std::function<void(const std::filesystem::path&)>& then = {}) {
  LogFixture fixture;
  const std::filesystem::path blocked = c.at_rotated ? fixture.rotated() : fixture.path();
  c.make(blocked);
  if (c.at_rotated) {
    fixtures::write_file(fixture.path(), std::string(kDiagnosticLogRotateBytes, 'z'));
  }
  const auto before = std::filesystem::symlink_status(blocked).type();

  append_diagnostic_log(fixture.log, sample_record());
  append_diagnostic_log(fixture.log, sample_record());

  EXPECT_EQ(fixture.failures, std::vector<std::string>(2, std::string(kDiagnosticLogUnavailable)))
      << c.what;
  EXPECT_EQ(std::filesystem::symlink_status(blocked).type(), before) << c.what;
  if (c.at_rotated) {
    EXPECT_EQ(fixtures::read_file(fixture.path()), std::string(kDiagnosticLogRotateBytes, 'z'))
        << c.what;
  } else {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(fixture.rotated())))
        << c.what;
  }
  if (then) then(fixture.dir.path());
}

}  // namespace updater::testing_support
