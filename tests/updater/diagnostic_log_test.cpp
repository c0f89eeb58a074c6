// Tests of the diagnostic log against real files: record shapes and key order, the time stamp,
// rotation at its size, refusal of folders, a broken lock, concurrent appends.
#include "updater/diagnostic_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/updater/log_fixture.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using fixtures::read_file;
using fixtures::write_file;
using testing_support::kNow;
using testing_support::LogFixture;
using testing_support::sample_record;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DiagnosticLogRecords, AreSortedMapsWithTheirDeclaredKeys) {
  UpdateError refused = classify_update_error(
      [] {
        support::http::Error error;
        error.levels = {{"error sending request", std::nullopt},
                        {"client error (connect)", std::nullopt},
                        {"connection refused", support::http::IoErrorKind::connection_refused}};
        return error;
      }(),
      false);
  LogRecord unordered = LogRecord::object();
  unordered["phase"] = "package";
  unordered["attempt"] = 2;
  unordered["event"] = "update_request";
  unordered["Zone"] = "upper case sorts first";

  const std::string id = "0b5c6a4e-6f4e-4c39-9a57-0d7c4b3f0c21";
  const std::string time = "\"time\":" + std::to_string(kNow);
  const struct {
    LogRecord record;
    std::string line;
  } cases[] = {
      {unordered,
       R"({"Zone":"upper case sorts first","attempt":2,"event":"update_request","phase":"package",)" +
           time + "}"},
      {status_record("checking", "0.3.0-rc.8", std::nullopt, "preview", std::nullopt),
       R"({"channel":"preview","currentVersion":"0.3.0-rc.8","errorCode":null,"event":"desktop_update","status":"checking","targetVersion":null,)" +
           time + "}"},
      {status_record(
           "failed", "0.3.0-rc.8", "1.4.0", std::nullopt,
           "UPDATE_PREFERENCES_WRITE_FAILED: Permission denied at path /home/ann/.tmpAb12Cd"),
       R"({"channel":null,"currentVersion":"0.3.0-rc.8","errorCode":"UPDATE_PREFERENCES_WRITE_FAILED","event":"desktop_update","status":"failed","targetVersion":"1.4.0",)" +
           time + "}"},
      {request_started_record(id, "metadata", 1),
       R"({"attempt":1,"event":"update_request","operationId":")" + id +
           R"(","outcome":"started","phase":"metadata",)" + time + "}"},
      {request_succeeded_record(id, "plugin_check", 2, 1234ms),
       R"({"attempt":2,"elapsedMs":1234,"event":"update_request","operationId":")" + id +
           R"(","outcome":"succeeded","phase":"plugin_check","recovered":true,)" + time + "}"},
      {request_succeeded_record(id, "metadata", 1, -5ms),
       R"({"attempt":1,"elapsedMs":0,"event":"update_request","operationId":")" + id +
           R"(","outcome":"succeeded","phase":"metadata","recovered":false,)" + time + "}"},
      {request_failed_record(id, "metadata", 1, 20ms, refused, true, 1042ms),
       R"({"attempt":1,"causes":["request send failed","client connect error","connection refused"],"delayMs":1042,"elapsedMs":20,"errorCode":"UPDATE_NETWORK","event":"update_request","httpStatus":null,"kind":"transport","operationId":")" +
           id + R"(","outcome":"failed","phase":"metadata","retry":true,)" + time + "}"},
      {request_failed_record(id, "package", 2, 7ms, http_status_error(503, 5s), false, 5000ms),
       R"({"attempt":2,"causes":[],"delayMs":null,"elapsedMs":7,"errorCode":"UPDATE_HTTP_503","event":"update_request","httpStatus":503,"kind":"http","operationId":")" +
           id + R"(","outcome":"failed","phase":"package","retry":false,)" + time + "}"},
      {request_cancelled_record(id, "package", 1),
       R"({"attempt":1,"event":"update_request","operationId":")" + id +
           R"(","outcome":"cancelled","phase":"package",)" + time + "}"},
  };
  for (const auto& c : cases) {
    LogFixture fixture;
    append_diagnostic_log(fixture.log, c.record);
    EXPECT_EQ(read_file(fixture.path()), c.line + "\n");
    EXPECT_TRUE(fixture.failures.empty());
  }
}

TEST(DiagnosticLogRecords, CarryOnlyTheCodeOfAnError) {
  const struct {
    std::string error;
    std::optional<std::string> code;
  } cases[] = {
      {"UPDATE_SAVE_FAILED: page said: token=abc", "UPDATE_SAVE_FAILED"},
      {"UPDATE_NETWORK: transport (request send failed)", "UPDATE_NETWORK"},
      {"UPDATE_BUSY", "UPDATE_BUSY"},
      {":anything", ""},
      {"", ""},
      {std::string(80, 'A'), std::string(80, 'A')},
      {std::string(81, 'A'), std::nullopt},
      {"relative URL without a base", std::nullopt},
      {"Failed to connect to 10.0.0.1: https://user:secret@host/", std::nullopt},
      {"update_busy", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_code_of(c.error), c.code) << c.error;
    const LogRecord record = status_record("failed", "1.0.0", std::nullopt, "stable", c.error);
    EXPECT_EQ(record["errorCode"], c.code ? LogRecord(*c.code) : LogRecord()) << c.error;
  }
}

TEST(DiagnosticLog, StampsTheTimeOfTheAppend) {
  const struct {
    std::chrono::system_clock::time_point now;
    std::int64_t time;
  } cases[] = {
      {std::chrono::system_clock::time_point(std::chrono::seconds(kNow) + 999ms), kNow},
      {std::chrono::system_clock::time_point(-10s), 0},
  };
  for (const auto& c : cases) {
    LogFixture fixture;
    fixture.now = c.now;
    LogRecord record = sample_record();
    record["time"] = 5;  // the writer's own value is replaced
    append_diagnostic_log(fixture.log, record);
    const auto written = support::Json::parse(read_file(fixture.path()));
    EXPECT_EQ(written["time"], c.time);
  }
}

TEST(DiagnosticLog, RotatesWhenAnAppendFindsItFull) {
  LogFixture fixture;
  const std::string line = sample_record().dump();
  write_file(fixture.rotated(), "previous rotation\n");
  write_file(fixture.path(), std::string(kDiagnosticLogRotateBytes - 1, 'x'));

  // 262143 bytes: one more record goes in without rotation.
  append_diagnostic_log(fixture.log, sample_record());
  const std::string full = read_file(fixture.path());
  ASSERT_GE(full.size(), kDiagnosticLogRotateBytes);
  EXPECT_EQ(read_file(fixture.rotated()), "previous rotation\n");

  // The next append rotates first (the old rotation is lost) and starts a fresh log.
  append_diagnostic_log(fixture.log, sample_record());
  EXPECT_EQ(read_file(fixture.rotated()), full);
  EXPECT_EQ(lines_of(read_file(fixture.path())).size(), 1u);
  EXPECT_TRUE(fixture.failures.empty());

  // Without a rotated file, rotation just moves the log.
  fs::remove(fixture.rotated());
  write_file(fixture.path(), std::string(kDiagnosticLogRotateBytes, 'y'));
  append_diagnostic_log(fixture.log, sample_record());
  EXPECT_EQ(read_file(fixture.rotated()), std::string(kDiagnosticLogRotateBytes, 'y'));
  EXPECT_EQ(lines_of(read_file(fixture.path())).size(), 1u);
}

TEST(DiagnosticLog, RefusesAFolderAtEitherPath) {
  const auto folder_at = [](const fs::path& path) { fs::create_directory(path); };
  for (const testing_support::BlockedPath& c : {
           testing_support::BlockedPath{"folder at the log", folder_at, false},
           testing_support::BlockedPath{"folder at the rotation", folder_at, true},
       }) {
    testing_support::expect_refused(c);
  }
}

// The disk fills part way through a record: the record leaves no trace, and once there is room
// again the next one is a line of its own.
TEST(DiagnosticLog, KeepsEveryRecordWholeWhenTheDiskFills) {
  LogFixture fixture;
  append_diagnostic_log(fixture.log, sample_record());
  const std::string before = read_file(fixture.path());
  for (const std::size_t room :
       {std::size_t{0}, std::size_t{1}, before.size() / 2, before.size() - 1}) {
    SCOPED_TRACE(room);
    fixture.write = [room](int fd, std::string_view bytes) {
      return support::write_once(fd, bytes.substr(0, room));
    };
    append_diagnostic_log(fixture.log, sample_record());
    EXPECT_EQ(read_file(fixture.path()), before);
  }
  EXPECT_EQ(fixture.failures, std::vector<std::string>(4, std::string(kDiagnosticLogUnavailable)));

  fixture.write = support::write_once;
  append_diagnostic_log(fixture.log, sample_record());
  const auto lines = lines_of(read_file(fixture.path()));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_TRUE(support::Json::accept(line)) << line;
}

TEST(DiagnosticLog, RefusesARecordThatIsNotAnObjectWithoutBreakingTheLock) {
  LogFixture fixture;
  append_diagnostic_log(fixture.log, LogRecord::array({1, 2}));
  append_diagnostic_log(fixture.log, sample_record());
  EXPECT_EQ(fixture.failures.size(), 1u);
  EXPECT_EQ(lines_of(read_file(fixture.path())).size(), 1u);
}

TEST(DiagnosticLog, FailsEveryAppendOnceItsLockIsBroken) {
  LogFixture fixture;
  append_diagnostic_log(fixture.log, sample_record());
  fixture.log.mark_lock_broken();
  append_diagnostic_log(fixture.log, sample_record());
  append_diagnostic_log(fixture.log, sample_record());
  EXPECT_EQ(lines_of(read_file(fixture.path())).size(), 1u);
  EXPECT_EQ(fixture.failures.size(), 2u);
}

TEST(DiagnosticLog, PrintsOneFixedLineToStandardErrorByDefault) {
  fixtures::TempDir dir;
  fs::create_directory(dir.path() / kDiagnosticLogFileName);
  DiagnosticLog log(dir.path() / kDiagnosticLogFileName);
  testing::internal::CaptureStderr();
  append_diagnostic_log(log, sample_record());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "desktop_update: local diagnostic log unavailable\n");
}

// Appends from many threads across one rotation: every record lands whole, the rotation happens
// exactly once, and the content the rotation moved aside is kept.
TEST(DiagnosticLog, ConcurrentAppendsNeverInterleaveOrRaceTheRotation) {
  LogFixture fixture;
  const std::string filler = std::string(kDiagnosticLogRotateBytes - 2, 'x') + '\n';
  write_file(fixture.path(), filler);
  constexpr int kThreads = 8;
  constexpr int kAppends = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&fixture, t] {
        for (int i = 0; i < kAppends; ++i) {
          LogRecord record = sample_record();
          record["attempt"] = t * kAppends + i;
          append_diagnostic_log(fixture.log, std::move(record));
        }
      });
    }
  }
  const std::string rotated = read_file(fixture.rotated());
  ASSERT_TRUE(rotated.starts_with(filler));
  const auto rotated_lines = lines_of(rotated.substr(filler.size()));
  const auto log_lines = lines_of(read_file(fixture.path()));
  EXPECT_EQ(rotated_lines.size(), 1u);
  EXPECT_EQ(rotated_lines.size() + log_lines.size(), std::size_t{kThreads * kAppends});
  std::vector<bool> seen(kThreads * kAppends);
  for (const auto& lines : {rotated_lines, log_lines}) {
    for (const auto& line : lines) {
      const auto record = support::Json::parse(line);
      seen.at(record["attempt"].get<std::size_t>()) = true;
    }
  }
  EXPECT_TRUE(std::ranges::all_of(seen, [](bool s) { return s; }));
  EXPECT_TRUE(fixture.failures.empty());
}

}  // namespace
}  // namespace updater
