// The update preferences file: a strict reader whose messages name the record's fields and the
// place where reading stopped, and a writer that replaces the file in one rename (support/files).
#include "updater/preferences.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <utility>

#include "support/files.hpp"
#include "support/paths.hpp"

namespace updater {
namespace {

constexpr std::string_view kInvalid = "UPDATE_PREFERENCES_INVALID";
constexpr std::string_view kReadFailed = "UPDATE_PREFERENCES_READ_FAILED";
constexpr std::string_view kWriteFailed = "UPDATE_PREFERENCES_WRITE_FAILED";
constexpr std::string_view kSchemaUnsupported = "UPDATE_PREFERENCES_SCHEMA_UNSUPPORTED";

// The record's keys in declaration order; also the element order of the array form.
enum Field : std::size_t {
  kSchemaVersion,
  kChannel,
  kAutoCheck,
  kAutoDownload,
  kSnoozedCandidate,
  kSnoozedUntil,
  kExpectedVersion,
  kFieldCount,
};
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "schemaVersion",    "channel",      "autoCheck",       "autoDownload",
    "snoozedCandidate", "snoozedUntil", "expectedVersion",
};
// Reported missing in this order; the two optional texts default to null.
constexpr std::array<Field, 5> kRequiredFields = {kSchemaVersion, kChannel, kAutoCheck,
                                                  kAutoDownload, kSnoozedUntil};

using Json = support::OrderedJson;

// "line L column C" of the byte offset where reading stopped: the column is that of the last
// byte read on the line, both counted from 1.
std::string position_text(std::string_view bytes, std::size_t offset) {
  offset = std::min(offset, bytes.size());
  const std::string_view read = bytes.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(read, '\n'));
  const auto line_start = read.rfind('\n');
  const std::size_t on_line =
      line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return " at line " + std::to_string(line) + " column " +
         std::to_string(std::max<std::size_t>(on_line, 1));
}

// The string token of the document that ends last at or before `offset`, decoded: the member
// name the strict reader found repeated just before it stopped.
std::optional<std::string> string_ending_before(std::string_view bytes, std::size_t offset) {
  std::optional<std::string_view> last;
  for (std::size_t i = 0; i < bytes.size() && i < offset; ++i) {
    if (bytes[i] != '"') continue;
    std::size_t end = i + 1;
    while (end < bytes.size() && bytes[end] != '"') end += bytes[end] == '\\' ? 2u : 1u;
    if (end >= bytes.size() || end + 1 > offset) break;
    last = bytes.substr(i, end + 1 - i);
    i = end;
  }
  if (!last) return std::nullopt;
  auto decoded = support::parse_strict(*last);
  if (!decoded || !decoded->is_string()) return std::nullopt;
  return decoded->get<std::string>();
}

std::string type_error(const Json& value, std::string_view expected) {
  return "invalid type: " + support::describe_value(value) + ", expected " + std::string(expected);
}

// A JSON integer within [0, max]; fractions, exponents and negative numbers are refused.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view name) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) return number;
    return std::unexpected("invalid value: " + support::describe_value(value) + ", expected " +
                           std::string(name));
  }
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: " + support::describe_value(value) + ", expected " +
                           std::string(name));
  }
  return std::unexpected(type_error(value, name));
}

std::expected<bool, std::string> read_flag(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(type_error(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(type_error(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

std::expected<UpdateChannel, std::string> read_channel(const Json& value) {
  if (!value.is_string()) return std::unexpected(type_error(value, "variant identifier"));
  const auto word = value.get<std::string>();
  if (auto channel = channel_from_word(word)) return *channel;
  return std::unexpected("unknown variant `" + word + "`, expected `stable` or `preview`");
}

std::expected<void, std::string> read_field(Field field, const Json& value, Preferences& out) {
  switch (field) {
    case kSchemaVersion: {
      auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
      if (!number) return std::unexpected(number.error());
      out.schema_version = static_cast<std::uint32_t>(*number);
      return {};
    }
    case kChannel: {
      auto channel = read_channel(value);
      if (!channel) return std::unexpected(channel.error());
      out.channel = *channel;
      return {};
    }
    case kAutoCheck:
    case kAutoDownload: {
      auto flag = read_flag(value);
      if (!flag) return std::unexpected(flag.error());
      (field == kAutoCheck ? out.auto_check : out.auto_download) = *flag;
      return {};
    }
    case kSnoozedCandidate:
    case kExpectedVersion: {
      auto text = read_optional_text(value);
      if (!text) return std::unexpected(text.error());
      (field == kSnoozedCandidate ? out.snoozed_candidate : out.expected_version) =
          std::move(*text);
      return {};
    }
    case kSnoozedUntil: {
      auto number = read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
      if (!number) return std::unexpected(number.error());
      out.snoozed_until = *number;
      return {};
    }
    case kFieldCount:
      break;
  }
  return {};
}

std::string unknown_field_message(std::string_view key) {
  std::string message = "unknown field `" + std::string(key) + "`, expected one of ";
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (i > 0) message += ", ";
    message += '`';
    message += kFieldNames[i];
    message += '`';
  }
  return message;
}

// Members are checked in the order the document gives them, so the first problem met is the
// one reported; missing required fields are only known at the end.
std::expected<Preferences, std::string> from_object(const Json& object) {
  Preferences out;
  std::array<bool, kFieldCount> seen{};
  for (const auto& [key, value] : object.items()) {
    const auto name = std::ranges::find(kFieldNames, key);
    if (name == kFieldNames.end()) return std::unexpected(unknown_field_message(key));
    const auto field = static_cast<Field>(name - kFieldNames.begin());
    seen[field] = true;
    if (auto read = read_field(field, value, out); !read) return std::unexpected(read.error());
  }
  for (const Field field : kRequiredFields) {
    if (!seen[field]) {
      return std::unexpected("missing field `" + std::string(kFieldNames[field]) + "`");
    }
  }
  return out;
}

std::expected<Preferences, std::string> from_array(const Json& array) {
  Preferences out;
  std::size_t index = 0;
  for (const auto& value : array) {
    if (index == kFieldCount) {
      return std::unexpected("invalid length " + std::to_string(array.size()) +
                             ", expected fewer elements in array");
    }
    if (auto read = read_field(static_cast<Field>(index), value, out); !read) {
      return std::unexpected(read.error());
    }
    ++index;
  }
  if (index < kFieldCount) {
    return std::unexpected("invalid length " + std::to_string(index) +
                           ", expected struct Preferences with 7 elements");
  }
  return out;
}

// The JSON reader's message, with the place it refers to.
UpdateError invalid(std::string_view message, std::string_view bytes, std::size_t offset) {
  return update_error_with_detail(kInvalid, std::string(message) + position_text(bytes, offset));
}

// The operating system's description of why the file could not be replaced.
UpdateError write_failed(std::string description) {
  return update_error_with_detail(kWriteFailed, std::move(description));
}

constexpr std::string_view kTemporaryPrefix = ".tmp";
constexpr std::string_view kTemporaryAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryRandomCharacters = 6;

// ".tmp" and six random ASCII letters and digits.
std::expected<std::string, std::error_code> preferences_temporary_name(std::string_view) {
  auto random = support::random_characters(kTemporaryAlphabet, kTemporaryRandomCharacters);
  if (!random) return std::unexpected(random.error());
  return std::string(kTemporaryPrefix) + *random;
}

// The file's own replacement: up to 65536 names, the new file's mode from the umask, and no
// folder sync (a success is never answered after the rename has failed to be made durable).
const support::ReplaceOptions kPreferencesReplacement{.temporary_name = preferences_temporary_name,
                                                      .max_names = 65536,
                                                      .keep_permissions = false,
                                                      .sync_folder = false};

std::string replace_failure_text(const support::ReplaceError& error) {
  switch (error.step) {
    case support::ReplaceStep::create_temporary:
      return error.error.message() + " at path " + support::utf8_from_path(error.temporary);
    case support::ReplaceStep::rename:
      return "failed to persist temporary file: " + error.error.message();
    case support::ReplaceStep::write:
    case support::ReplaceStep::sync_folder:
      break;
  }
  return error.error.message();
}

}  // namespace

std::string_view to_string(UpdateChannel channel) noexcept {
  return channel == UpdateChannel::preview ? "preview" : "stable";
}

std::optional<UpdateChannel> channel_from_word(std::string_view word) noexcept {
  if (word == "stable") return UpdateChannel::stable;
  if (word == "preview") return UpdateChannel::preview;
  return std::nullopt;
}

Preferences without_snooze(const Preferences& preferences) {
  // Built member by member rather than copied and reset: GCC 12 at -O3 takes the reset optional
  // for uninitialised when the copy is moved on.
  return Preferences{.schema_version = preferences.schema_version,
                     .channel = preferences.channel,
                     .auto_check = preferences.auto_check,
                     .auto_download = preferences.auto_download,
                     .snoozed_candidate = std::nullopt,
                     .snoozed_until = 0,
                     .expected_version = preferences.expected_version};
}

Preferences default_preferences(const support::Version& running_version) {
  Preferences defaults;
  defaults.channel =
      support::has_pre_release(running_version) ? UpdateChannel::preview : UpdateChannel::stable;
  return defaults;
}

std::expected<Preferences, UpdateError> parse_update_preferences(std::string_view bytes) {
  // The strict reader refuses a byte-order mark, repeated names, deep nesting and anything but
  // white space after the document.
  std::size_t offset = 0;
  auto checked = support::parse_strict(bytes, offset);
  if (!checked) {
    if (checked.error() == support::JsonError::duplicate_key) {
      if (auto key = string_ending_before(bytes, offset)) {
        return std::unexpected(invalid("duplicate field `" + *key + "`", bytes, offset));
      }
    }
    return std::unexpected(invalid(support::to_text(checked.error()), bytes, offset));
  }
  // Read again keeping member order, so problems are reported in reading order.
  Json document;
  try {
    document = Json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(invalid(support::to_text(support::JsonError::syntax), bytes, 0));
  }
  const std::size_t end = bytes.find_last_not_of(" \t\r\n") + 1;
  std::expected<Preferences, std::string> record =
      document.is_object()  ? from_object(document)
      : document.is_array() ? from_array(document)
                            : std::unexpected(type_error(document, "struct Preferences"));
  if (!record) return std::unexpected(invalid(record.error(), bytes, end));
  if (record->schema_version != 1) return failure(kSchemaUnsupported);
  return std::move(*record);
}

std::expected<Preferences, UpdateError> read_update_preferences(
    const std::filesystem::path& path, const support::Version& running_version) {
  // Links, FIFOs, devices and folders are unreadable files, never a hang.
  auto bytes = support::read_regular_file(path, kMaxPreferencesFileBytes);
  if (!bytes) {
    if (bytes.error() != support::FileError::not_found) {
      return std::unexpected(
          update_error_with_detail(kReadFailed, std::string(support::to_string(bytes.error()))));
    }
    Preferences defaults = default_preferences(running_version);
    if (auto written = write_update_preferences(defaults, path); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return defaults;
  }
  return parse_update_preferences(*bytes);
}

bool is_preferences_temporary_name(std::string_view name) noexcept {
  return name.size() == kTemporaryPrefix.size() + kTemporaryRandomCharacters &&
         name.starts_with(kTemporaryPrefix) &&
         name.find_first_not_of(kTemporaryAlphabet, kTemporaryPrefix.size()) ==
             std::string_view::npos;
}

std::expected<void, UpdateError> write_update_preferences(const Preferences& preferences,
                                                          const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) {
    return std::unexpected(write_failed("Missing preferences directory"));
  }
  if (auto made = support::ensure_dir(folder); !made) {
    return std::unexpected(write_failed(made.error().message()));
  }
  auto replaced =
      support::replace_file(path, preferences_file_text(preferences), kPreferencesReplacement);
  if (!replaced) return std::unexpected(write_failed(replace_failure_text(replaced.error())));
  return {};
}

support::OrderedJson preferences_to_json(const Preferences& preferences) {
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
  };
  Json record = Json::object();
  record["schemaVersion"] = preferences.schema_version;
  record["channel"] = std::string(to_string(preferences.channel));
  record["autoCheck"] = preferences.auto_check;
  record["autoDownload"] = preferences.auto_download;
  record["snoozedCandidate"] = optional_text(preferences.snoozed_candidate);
  record["snoozedUntil"] = preferences.snoozed_until;
  record["expectedVersion"] = optional_text(preferences.expected_version);
  return record;
}

void serialize_preferences(const Preferences& preferences, std::string& out) {
  // Texts read from a strictly checked file are valid UTF-8; replacing keeps the dump from ever
  // throwing on a record built some other way.
  out += preferences_to_json(preferences).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string preferences_file_text(const Preferences& preferences) {
  return preferences_to_json(preferences).dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace updater
