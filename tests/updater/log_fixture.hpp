// A diagnostic log in a temporary folder, as the log's tests use it: a fixed clock, counted failure
// lines and a replaceable write, so that a full disk can be played.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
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

}  // namespace updater::testing_support
