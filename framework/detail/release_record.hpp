// The update component's own: the reader of the release record an update endpoint answers. Pure:
// text in, the offer (or the reason it is refused) out. Not for use outside framework/updater*.cpp
// and its fuzz target.
//
//   auto record = read_release_record(body, "windows-x86_64");
//   if (!record) ... record.error().text ...
//   record->version > running  // then offered: record->download_url, record->signature
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/updater.hpp"
#include "support/json.hpp"
#include "support/semver.hpp"

namespace framework::detail {

// What a release record offers for one target.
struct ReleaseRecord {
  std::string version_text;  // `version` (or `name`) as written
  support::Version version;  // the same, parsed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;  // a URL that parses
  std::string signature;     // Base64 of a minisign signature file, unchecked here
  support::Json raw;         // the whole record as read
};

// Reads `body` as a release record for `target`: a JSON object with a semantic `version` (or
// `name`), optional text `notes` and `pub_date`, and either `platforms` (a map whose every entry
// has a `url` that parses and a text `signature`, one of them for `target`) or those two members at
// its top level. Anything else is refused with an error of Kind::other that says why.
std::expected<ReleaseRecord, UpdateComponentError> read_release_record(std::string_view body,
                                                                       std::string_view target);

}  // namespace framework::detail
