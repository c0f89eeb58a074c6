// The update service's local diagnostic log, "updater.log": one compact JSON record per line,
// keys in ascending byte order, rotated to "updater.log.1" once it reaches 256 KiB. Appending is
// best effort: it never fails towards its caller; a failed append prints one fixed line to the
// standard error stream and nothing else.
//
//   DiagnosticLog log(folder / kDiagnosticLogFileName);
//   append_diagnostic_log(log, request_started_record(operation_id, "metadata", 1));
//
// Records carry codes, fixed phrases, versions, ids and numbers of the program only. Error texts
// are reduced to their code (`errorCode`), so a detail that came from the network, the operating
// system or the page never reaches the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/files.hpp"
#include "support/json.hpp"
#include "support/poison_mutex.hpp"
#include "updater/update_error.hpp"

namespace updater {

inline constexpr std::string_view kDiagnosticLogFileName = "updater.log";
// An append that finds the log at least this large rotates it first.
inline constexpr std::uintmax_t kDiagnosticLogRotateBytes = 262144;
inline constexpr std::string_view kDiagnosticLogUnavailable =
    "desktop_update: local diagnostic log unavailable";

// A record: a sorted map, so members are written in ascending byte order of their keys.
using LogRecord = support::Json;

class DiagnosticLog {
 public:
  using SystemNow = std::function<std::chrono::system_clock::time_point()>;
  // Receives the standard-error line of a failed append (without its line feed).
  using FailureSink = std::function<void(std::string_view)>;

  explicit DiagnosticLog(std::filesystem::path path);
  // `write` puts each record's line into the file (tests give one that fails part way).
  DiagnosticLog(std::filesystem::path path, SystemNow now, FailureSink on_failure,
                support::WriteOnce write = support::write_once);

  const std::filesystem::path& path() const { return path_; }
  // The log path with its extension replaced by "log.1".
  std::filesystem::path rotated_path() const;

  // Marks the lock broken, as a holder unwinding by an exception would; every later append fails.
  void mark_lock_broken() { lock_.poison(); }

 private:
  friend void append_diagnostic_log(DiagnosticLog& log, LogRecord record);

  struct Unit {};
  std::filesystem::path path_;
  SystemNow now_;
  FailureSink on_failure_;
  support::WriteOnce write_;
  // Serialises inspection, rotation and the write of one append within the process.
  support::PoisonMutex<Unit> lock_;
};

// Sets `time` to the current Unix seconds (0 before 1970) and appends the record as one line.
// Takes no other lock; callers hold none of theirs.
void append_diagnostic_log(DiagnosticLog& log, LogRecord record);

// The code at the head of a published error text, as the status records carry it: the part before
// the first ":" (all of it without one) when it is at most 80 characters of A-Z, 0-9 and "_"
// (empty allowed); otherwise nothing.
std::optional<std::string> error_code_of(std::string_view error_text);

// A status record ("desktop_update"): keys `channel`, `currentVersion`, `errorCode`, `event`,
// `status`, `targetVersion`. `error` is the published failure text, reduced to its code here.
LogRecord status_record(std::string_view status, std::string_view current_version,
                        std::optional<std::string_view> target_version,
                        std::optional<std::string_view> channel,
                        std::optional<std::string_view> error);

// The request runner's records ("update_request"), one per outcome of an attempt.
LogRecord request_started_record(std::string_view operation_id, std::string_view phase,
                                 std::uint32_t attempt);
LogRecord request_succeeded_record(std::string_view operation_id, std::string_view phase,
                                   std::uint32_t attempt, std::chrono::milliseconds elapsed);
LogRecord request_failed_record(std::string_view operation_id, std::string_view phase,
                                std::uint32_t attempt, std::chrono::milliseconds elapsed,
                                const UpdateError& error, bool retry,
                                std::chrono::milliseconds delay);
LogRecord request_cancelled_record(std::string_view operation_id, std::string_view phase,
                                   std::uint32_t attempt);

}  // namespace updater
