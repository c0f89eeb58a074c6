// libFuzzer target for the update component's reader of an endpoint's release record, over any
// text, for two targets. Invariants: a refusal says why; an accepted record's version is the
// `version` (or `name`) text it parsed, its package is the target's own entry (or the top level's)
// with a URL that parses, its notes and date are the record's; the other target reads the same
// record alike or is refused for want of an entry; and the record written out and read again
// gives the same offer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/detail/release_record.hpp"
#include "fuzz/invariant.hpp"
#include "support/url.hpp"

namespace {

using framework::UpdateComponentError;
using framework::detail::read_release_record;
using framework::detail::ReleaseRecord;
using fuzz::require;
using support::Json;

constexpr std::array<std::string_view, 2> kTargets = {"windows-x86_64", "linux-x86_64"};

std::optional<std::string> text_member(const Json& record, const char* name) {
  const auto found = record.find(name);
  if (found == record.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();
}

// Everything an offer is made of, to compare two readings.
std::string offer_of(const ReleaseRecord& record) {
  return record.version_text + '\n' + support::to_string(record.version) + '\n' +
         record.notes.value_or("<none>") + '\n' + record.pub_date.value_or("<none>") + '\n' +
         record.download_url + '\n' + record.signature + '\n' + record.raw.dump();
}

void check_accepted(const ReleaseRecord& record, std::string_view target) {
  const Json& raw = record.raw;
  require(raw.is_object(), "an accepted record that is not an object");
  const Json& version = raw.contains("version") ? raw["version"] : raw["name"];
  require(version.is_string() && version.get<std::string>() == record.version_text,
          "the version is not the record's text", record.version_text);
  const auto parsed = support::parse_version(record.version_text);
  require(parsed.has_value() && *parsed == record.version, "the version does not parse alike",
          record.version_text);
  require(record.notes == text_member(raw, "notes"), "the notes are not the record's");
  require(record.pub_date == text_member(raw, "pub_date"), "the date is not the record's");
  require(support::Url::parse(record.download_url).has_value(), "a package URL that does not parse",
          record.download_url);
  const Json& entry = raw.contains("platforms") ? raw["platforms"][std::string(target)] : raw;
  require(entry["url"] == record.download_url && entry["signature"] == record.signature,
          "the package is not the target's entry", record.download_url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  const auto first = read_release_record(body, kTargets[0]);
  if (!first) {
    require(first.error().kind == UpdateComponentError::Kind::other &&
                !first.error().client_error && first.error().text.starts_with("the update record"),
            "a refusal of another kind or without a reason", first.error().text);
  } else {
    check_accepted(*first, kTargets[0]);
    const auto again = read_release_record(first->raw.dump(), kTargets[0]);
    require(again.has_value() && offer_of(*again) == offer_of(*first),
            "the record written out and read again is another offer");
  }

  const auto second = read_release_record(body, kTargets[1]);
  if (second) check_accepted(*second, kTargets[1]);
  if (first && !second) {
    require(second.error().text ==
                "the update record offers nothing for the target " + std::string(kTargets[1]),
            "a record accepted for one target is refused for another on other grounds",
            second.error().text);
  }
  if (first && second && !first->raw.contains("platforms")) {
    require(offer_of(*first) == offer_of(*second), "a record without platforms differs by target");
  }
  return 0;
}
