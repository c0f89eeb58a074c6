// The diagnostic log: link-free inspection of both paths, size-based rotation and one write per
// record, all under the log's own lock; the record shapes of the service and the request runner.
#include "updater/diagnostic_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

#include "support/unique_fd.hpp"

namespace updater {
namespace {

using Failure = std::string;

Failure os_failure(int error) {
  return std::error_code(error, std::system_category()).message();
}

void print_to_standard_error(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Nothing can be done about a failed print.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

// What sits at `path`, not following a link: nothing, a regular file of some size, or a reason
// to refuse. A FIFO or device counts as refused too: opening one for appending could block with
// the lock held, and every later append would wait behind it.
std::expected<std::optional<std::uintmax_t>, Failure> inspect(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_failure(errno));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(Failure("log must be a regular file"));
  return static_cast<std::uintmax_t>(info.st_size);
}

std::expected<void, Failure> write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (n == 0) return std::unexpected(os_failure(EIO));
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, Failure> append_locked(const std::filesystem::path& path,
                                           const std::filesystem::path& rotated,
                                           std::string_view line) {
  auto log_size = inspect(path);
  if (!log_size) return std::unexpected(log_size.error());
  auto rotated_size = inspect(rotated);
  if (!rotated_size) return std::unexpected(rotated_size.error());

  if (*log_size && **log_size >= kDiagnosticLogRotateBytes) {
    if (*rotated_size && ::unlink(rotated.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(os_failure(errno));
    }
    if (::rename(path.c_str(), rotated.c_str()) != 0) return std::unexpected(os_failure(errno));
  }

  // O_NOFOLLOW and O_NONBLOCK, then fstat: whatever appeared at the path since the inspection,
  // only a regular file is written to.
  int raw = -1;
  do {
    raw = ::open(path.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 0666);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(os_failure(errno));
  support::UniqueFd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_failure(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Failure("log must be a regular file"));
  // One write per line, so a write that breaks off never glues a partial line to the next.
  if (auto written = write_line(fd.get(), line); !written) return written;
  if (::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(os_failure(errno));
  return {};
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

DiagnosticLog::DiagnosticLog(std::filesystem::path path, SystemNow now, FailureSink on_failure)
    : path_(std::move(path)), now_(std::move(now)), on_failure_(std::move(on_failure)) {}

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
      appended = append_locked(log.path_, log.rotated_path(), line).has_value();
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
