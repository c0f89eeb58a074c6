// The user's update choices and their file, "updater-preferences.json": the strict reader with
// its defaults, the writer that replaces the file through a temporary file beside it, and the
// compact form carried inside the page's update state.
//
//   auto prefs = read_update_preferences(folder / kPreferencesFileName, running_version);
//   if (!prefs) describe_update_error(prefs.error());  // "UPDATE_PREFERENCES_INVALID: missing ..."
//   write_update_preferences(*prefs, path);
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/semver.hpp"
#include "updater/update_error.hpp"

namespace updater {

inline constexpr std::string_view kPreferencesFileName = "updater-preferences.json";

enum class UpdateChannel : std::uint8_t { stable, preview };

// "stable" or "preview".
std::string_view to_string(UpdateChannel channel) noexcept;
std::optional<UpdateChannel> channel_from_word(std::string_view word) noexcept;

struct Preferences {
  std::uint32_t schema_version = 1;
  UpdateChannel channel = UpdateChannel::stable;
  bool auto_check = true;
  bool auto_download = true;
  std::optional<std::string> snoozed_candidate;  // a candidate fingerprint
  std::uint64_t snoozed_until = 0;               // Unix seconds; 0 when nothing is snoozed
  std::optional<std::string> expected_version;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The same record with no snooze.
Preferences without_snooze(const Preferences& preferences);

// The record written when there is no file: the preview channel on a pre-release build.
Preferences default_preferences(const support::Version& running_version);

// Larger files are refused unread. Far above any real record: a fingerprint is bounded by the
// manifest size (1 MiB), and escaping grows it at most sevenfold.
inline constexpr std::size_t kMaxPreferencesFileBytes = 8u << 20;

// Reads the file; a missing file gets the defaults, which are written before they are returned.
// Failures, as described: "UPDATE_PREFERENCES_READ_FAILED: <why>", "UPDATE_PREFERENCES_INVALID:
// <message> at line L column C", "UPDATE_PREFERENCES_SCHEMA_UNSUPPORTED", or the writer's failure.
// An invalid file is never repaired or overwritten.
std::expected<Preferences, UpdateError> read_update_preferences(
    const std::filesystem::path& path, const support::Version& running_version);

// The document check of the reader alone, on bytes already read ("" is an empty file).
std::expected<Preferences, UpdateError> parse_update_preferences(std::string_view bytes);

// Replaces the file: temporary file ".tmpXXXXXX" in the same folder, written, flushed to disk,
// renamed over the target. On failure "UPDATE_PREFERENCES_WRITE_FAILED" with the system's <why> as
// its detail; the temporary file is gone and the target keeps its old content.
std::expected<void, UpdateError> write_update_preferences(const Preferences& preferences,
                                                          const std::filesystem::path& path);

// Whether `name` is one of the temporary file names write_update_preferences draws.
bool is_preferences_temporary_name(std::string_view name) noexcept;

// The members in declaration order; serialize_preferences is the compact form inside the
// update state, preferences_file_text the file form (two-space indent, no final line feed).
support::OrderedJson preferences_to_json(const Preferences& preferences);
void serialize_preferences(const Preferences& preferences, std::string& out);
std::string preferences_file_text(const Preferences& preferences);

}  // namespace updater
