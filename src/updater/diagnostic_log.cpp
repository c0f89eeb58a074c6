// The diagnostic log: link-free inspection of both paths, size-based rotation and one append per
// record through support/files, all under the log's own lock; the record shapes of the service and
// the request runner.
#include "updater/diagnostic_log.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

namespace updater {
namespace {

void print_to_standard_error(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One call for the whole line; nothing can be done about a failed print.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

// Both paths are looked at without following a link before anything is touched: a folder, link,
// FIFO or device at either refuses the append. A FIFO or device would otherwise be opened for
// appending, which could block with the lock held and every later append waiting behind it. The
// reasons are not kept: nobody is told them.
bool append_locked(const std::filesystem::path& path, const std::filesystem::path& rotated,
                   std::string_view line, const support::WriteOnce& write) {
  auto log_size = support::regular_file_size(path);
  if (!log_size) return false;
  auto rotated_size = support::regular_file_size(rotated);
  if (!rotated_size) return false;

  if (*log_size && **log_size >= kDiagnosticLogRotateBytes) {
    // The rotated file goes whatever its read-only flag (a backup tool may have set it), or every
    // later record would try the rotation again and be lost.
    if (*rotated_size && !support::remove_file(rotated)) return false;
    std::error_code error;
    std::filesystem::rename(path, rotated, error);
    if (error) return false;
  }
  // Each line whole or not at all, under the log's lock: records never interleave, and a full
  // disk leaves no half record for the next one to be glued onto.
  return support::append_line_to_regular_file(path, line, write).has_value();
}

bool is_code_byte(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

LogRecord optional_text(std::optional<std::string_view> text) {
  return text ? LogRecord(std::string(*text)) : LogRecord();
}

std::uint64_t whole_milliseconds(std::chrono::milliseconds duration) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
}

LogRecord request_record(std::string_view operation_id, std::string_view phase,
                         std::uint32_t attempt, std::string_view outcome) {
  LogRecord record = LogRecord::object();
  record["event"] = "update_request";
  record["operationId"] = std::string(operation_id);
  record["phase"] = std::string(phase);
  record["attempt"] = attempt;
  record["outcome"] = std::string(outcome);
  return record;
}

}  // namespace

DiagnosticLog::DiagnosticLog(std::filesystem::path path)
    : DiagnosticLog(
          std::move(path), [] { return std::chrono::system_clock::now(); },
          print_to_standard_error) {}

DiagnosticLog::DiagnosticLog(std::filesystem::path path, SystemNow now, FailureSink on_failure,
                             support::WriteOnce write)
    : path_(std::move(path)),
      now_(std::move(now)),
      on_failure_(std::move(on_failure)),
      write_(std::move(write)) {}

std::filesystem::path DiagnosticLog::rotated_path() const {
  std::filesystem::path rotated = path_;
  rotated.replace_extension("log.1");
  return rotated;
}

void append_diagnostic_log(DiagnosticLog& log, LogRecord record) {
  bool appended = false;
  try {
    // A record that is not an object is a writer's mistake: it is refused, not indexed (which
    // would throw and leave the lock broken for every later record).
    auto guard = log.lock_.lock();
    if (record.is_object() && !guard.poisoned()) {  // otherwise: "log lock poisoned"
      record["time"] = unix_seconds(log.now_());
      // Replacing ill-formed UTF-8 keeps the dump from throwing; records hold program texts.
      std::string line = record.dump(-1, ' ', false, LogRecord::error_handler_t::replace);
      line += '\n';
      appended = append_locked(log.path_, log.rotated_path(), line, log.write_);
    }
  } catch (...) {
    // The guard has marked the lock broken; this and every later append fail.
    appended = false;
  }
  // The reason stays private: it may name paths of the user's.
  if (!appended && log.on_failure_) {
    try {
      log.on_failure_(kDiagnosticLogUnavailable);
    } catch (...) {
    }
  }
}

std::optional<std::string> error_code_of(std::string_view error_text) {
  const std::string_view head = error_text.substr(0, error_text.find(':'));
  if (head.size() > kMaxErrorCodeLength || !std::ranges::all_of(head, is_code_byte)) {
    return std::nullopt;
  }
  return std::string(head);
}

LogRecord status_record(std::string_view status, std::string_view current_version,
                        std::optional<std::string_view> target_version,
                        std::optional<std::string_view> channel,
                        std::optional<std::string_view> error) {
  LogRecord record = LogRecord::object();
  record["event"] = "desktop_update";
  record["status"] = std::string(status);
  record["currentVersion"] = std::string(current_version);
  record["targetVersion"] = optional_text(target_version);
  record["channel"] = optional_text(channel);
  const auto code = error ? error_code_of(*error) : std::nullopt;
  record["errorCode"] = code ? LogRecord(*code) : LogRecord();
  return record;
}

LogRecord request_started_record(std::string_view operation_id, std::string_view phase,
                                 std::uint32_t attempt) {
  return request_record(operation_id, phase, attempt, "started");
}

LogRecord request_succeeded_record(std::string_view operation_id, std::string_view phase,
                                   std::uint32_t attempt, std::chrono::milliseconds elapsed) {
  LogRecord record = request_record(operation_id, phase, attempt, "succeeded");
  record["elapsedMs"] = whole_milliseconds(elapsed);
  record["recovered"] = attempt >= 2;
  return record;
}

LogRecord request_failed_record(std::string_view operation_id, std::string_view phase,
                                std::uint32_t attempt, std::chrono::milliseconds elapsed,
                                const UpdateError& error, bool retry,
                                std::chrono::milliseconds delay) {
  LogRecord record = request_record(operation_id, phase, attempt, "failed");
  record["elapsedMs"] = whole_milliseconds(elapsed);
  record["errorCode"] = error.code;
  record["kind"] = std::string(to_string(error.kind));
  LogRecord causes = LogRecord::array();
  for (const std::string_view cause : error.causes) causes.push_back(std::string(cause));
  record["causes"] = std::move(causes);
  record["httpStatus"] = error.http_status ? LogRecord(*error.http_status) : LogRecord();
  record["retry"] = retry;
  record["delayMs"] = retry ? LogRecord(whole_milliseconds(delay)) : LogRecord();
  return record;
}

LogRecord request_cancelled_record(std::string_view operation_id, std::string_view phase,
                                   std::uint32_t attempt) {
  return request_record(operation_id, phase, attempt, "cancelled");
}

}  // namespace updater
