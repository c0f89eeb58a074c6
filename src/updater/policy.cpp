// Manifest rules: the validation steps in order, the distribution control, the candidate
// fingerprint and the small text checks they use.
#include "updater/policy.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "build_settings.hpp"
#include "support/development_ca.hpp"
#include "support/url.hpp"

namespace updater {
namespace {

using Json = support::Json;

// The member `key` of an object, or nothing (also when `value` is not an object).
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(std::string(key));
  // The pointer leads into the document itself, so it is usable only while that document lives
  // unchanged.
  return it == value.end() ? nullptr : &*it;
}

// A missing member and one of another type both give null, so callers refuse them alike.
const std::string* string_member(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// A JSON integer without fraction or exponent, as an unsigned value; negatives give nothing.
std::optional<std::uint64_t> unsigned_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // The library counts unsigned numbers as integers too, so this case comes first and keeps values
  // above the signed range intact. The signed branch below serves non-negative values stored as
  // signed; 1.0 is a float and gives nothing.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

bool is_url(const std::string* text) {
  return text != nullptr && support::Url::parse(*text).has_value();
}

// Step 1: what the update component needs to read the same document as a release record.
bool is_release_record(const Json& manifest) {
  if (!manifest.is_object()) return false;
  const Json* version = member(manifest, "version");
  // The name stands in only when version is absent; a version of the wrong type is refused, not
  // replaced.
  if (version == nullptr) version = member(manifest, "name");
  if (version == nullptr || !version->is_string() ||
      !support::parse_version(version->get_ref<const std::string&>())) {
    return false;
  }
  // Notes and the date may be missing at this step, but not be malformed; validated_version
  // requires both later.
  if (const Json* notes = member(manifest, "notes"); notes != nullptr && !notes->is_string()) {
    return false;
  }
  if (const Json* date = member(manifest, "pub_date");
      date != nullptr &&
      !(date->is_string() && is_rfc3339_date_time(date->get_ref<const std::string&>()))) {
    return false;
  }
  // When platforms exists, every entry in it must hold a URL and a signature, also those for
  // targets this program does not know, and a top-level url is not looked at. An empty object
  // passes here and fails at step 10.
  if (const Json* platforms = member(manifest, "platforms")) {
    if (!platforms->is_object()) return false;
    for (const auto& entry : *platforms) {
      if (!is_url(string_member(entry, "url")) || string_member(entry, "signature") == nullptr) {
        return false;
      }
    }
    return true;
  }
  return is_url(string_member(manifest, "url")) && string_member(manifest, "signature") != nullptr;
}

std::string_view package_ending(std::string_view target) {
  if (target.starts_with("darwin-")) return ".app.tar.gz";
  if (target.starts_with("linux-")) return ".AppImage";
  return ".exe";
}

// Accepts an entry only if its package lies under the release's own prefix, over https, with no
// credentials, query or fragment, and has the file ending of its target. The prefix is compared
// with the parsed URL's href, not with the raw text of the manifest.
bool is_package_entry(const Json* entry, std::string_view prefix, std::string_view target) {
  if (entry == nullptr) return false;
  const std::string* text = string_member(*entry, "url");
  if (text == nullptr) return false;
  const auto url = support::Url::parse(*text);
  if (!url) return false;
  const bool url_ok = url->href().starts_with(prefix) && url->scheme() == "https" &&
                      url->username().empty() && url->password().empty() && !url->query() &&
                      !url->fragment() && url->path().ends_with(package_ending(target));
  const std::string* signature = string_member(*entry, "signature");
  return url_ok && signature != nullptr && is_signature_text(*signature);
}

// A missing text is refused, while an empty one passes. The size is in bytes, so non-ASCII
// characters count more than once.
bool is_byte_count_at_most(const std::string* text, std::size_t max) {
  return text != nullptr && text->size() <= max;
}

// Runs the numbered steps in order and stops at the first that fails. Later steps lean on earlier
// ones: the package prefix in step 11, for example, is built from the version text that step 3 has
// parsed.
std::optional<support::Version> validated_version(const Json& manifest, UpdateChannel channel,
                                                  std::string_view base_url) {
  if (!is_release_record(manifest)) return std::nullopt;                 // 1
  if (member(manifest, "pub_date") == nullptr) return std::nullopt;      // 2
  const std::string* version_text = string_member(manifest, "version");  // 3
  if (version_text == nullptr) return std::nullopt;
  auto version = support::parse_version(*version_text);
  if (!version) return std::nullopt;
  // Build metadata is refused in every channel, so 1.2.3+5 fails. A pre-release such as
  // 1.3.0-beta.1 passes for preview only, while preview also takes plain releases.
  if (!version->build.empty()) return std::nullopt;  // 4
  if (support::has_pre_release(*version) && channel != UpdateChannel::preview) return std::nullopt;

  const Json* product = member(manifest, "brambleton");
  // An empty optional compares unequal to 1, so a missing or non-integer schemaVersion is refused
  // by the same test.
  if (product == nullptr || unsigned_integer(member(*product, "schemaVersion")) != 1u) {  // 5
    return std::nullopt;
  }
  const std::string* distribution = string_member(*product, "distribution");  // 6
  // Paused and withdrawn are valid here; evaluate_update_control turns them into their own errors
  // afterwards.
  if (distribution == nullptr ||
      (*distribution != "active" && *distribution != "paused" && *distribution != "withdrawn")) {
    return std::nullopt;
  }
  const auto revision = unsigned_integer(member(*product, "revision"));  // 7
  if (!revision || *revision < 1 || *revision > kMaxManifestRevision) return std::nullopt;
  if (!is_byte_count_at_most(string_member(*product, "reason"), kMaxReasonBytes)) {  // 8
    return std::nullopt;
  }
  if (!is_byte_count_at_most(string_member(manifest, "notes"), kMaxNotesBytes)) {  // 9
    return std::nullopt;
  }
  const Json* platforms = member(manifest, "platforms");  // 10
  // The equal count, together with the lookup of each target below, leaves no room for an extra or
  // a missing platform.
  if (platforms == nullptr || !platforms->is_object() || platforms->size() != kTargetWords.size()) {
    return std::nullopt;
  }
  // The closing slash keeps version 1.2.3 from matching a path under v1.2.30.
  const std::string prefix = std::string(base_url) + "/releases/v" + *version_text + "/";  // 11
  for (const std::string_view target : kTargetWords) {
    if (!is_package_entry(member(*platforms, target), prefix, target)) return std::nullopt;
  }
  return std::move(*version);  // 12
}

bool is_digits(std::string_view text) noexcept {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Has no overflow or character check: callers pass two or four characters that is_digits has
// accepted. "07" gives 0, then 0 * 10 + 7 = 7.
int number_of(std::string_view digits) noexcept {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The month must be 1 to 12, as it indexes the table. 2024 and 2000 give 29 days for February;
// 1900 divides by 100 but not by 400 and gives 28.
int days_in_month(int year, int month) noexcept {
  constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Two digits at `at` followed by `separator` (none when '\0'), within [low, high].
bool field(std::string_view text, std::size_t at, int low, int high, char separator = '\0') {
  // The length test comes first, so that substr never starts beyond the end of the text.
  if (text.size() < at + 2 || !is_digits(text.substr(at, 2))) return false;
  if (separator != '\0' && (text.size() <= at + 2 || text[at + 2] != separator)) return false;
  const int value = number_of(text.substr(at, 2));
  return value >= low && value <= high;
}

}  // namespace

std::string update_base_url() {
  // A development setting, when there is one, wins over the value built into the program.
  return support::development_setting(kUpdateBaseUrlVariable)
      .value_or(std::string(build_settings::kUpdateBaseUrl));
}

std::string update_public_key(std::string_view configured) {
  return support::development_setting(kUpdatePublicKeyVariable).value_or(std::string(configured));
}

std::string update_manifest_url(UpdateChannel channel) {
  return update_manifest_url(update_base_url(), channel);
}

// Joins the parts as they are, so the base must not end in a slash.
std::string update_manifest_url(std::string_view base_url, UpdateChannel channel) {
  return std::string(base_url) + "/updates/" + std::string(to_string(channel)) + ".json";
}

std::expected<support::Version, UpdateError> validate_update_manifest(
    const UpdateManifest& manifest, UpdateChannel channel) {
  return validate_update_manifest(manifest, channel, update_base_url());
}

std::expected<support::Version, UpdateError> validate_update_manifest(
    const UpdateManifest& manifest, UpdateChannel channel, std::string_view base_url) {
  // Whichever step fails, the caller sees the same code.
  if (auto version = validated_version(manifest, channel, base_url)) return std::move(*version);
  return failure(kInvalidUpdateManifest);
}

// Can be called on a manifest that was not validated: a missing or unknown distribution gives
// kInvalidUpdateControl, which cannot occur after a successful validation.
std::expected<void, UpdateError> evaluate_update_control(const UpdateManifest& manifest) {
  const Json* product = member(manifest, "brambleton");
  const std::string* distribution = product ? string_member(*product, "distribution") : nullptr;
  if (distribution == nullptr) return failure(kInvalidUpdateControl);
  if (*distribution == "active") return {};
  if (*distribution == "paused") return failure(kDistributionPaused);
  if (*distribution == "withdrawn") return failure(kUpdateWithdrawn);
  return failure(kInvalidUpdateControl);
}

// The fingerprint is the compact JSON text of an array: channel, version, target and the target's
// whole platform entry. A changed URL or signature therefore changes it, while new notes, a new
// revision or another platform's entry do not.
std::string candidate_fingerprint(const UpdateManifest& manifest, UpdateChannel channel,
                                  std::string_view target) {
  // A missing part is written as null, so the array has four places for any manifest.
  const auto or_null = [](const Json* value) { return value != nullptr ? *value : Json(); };
  const Json* platforms = member(manifest, "platforms");
  Json parts = Json::array();
  parts.push_back(std::string(to_string(channel)));
  parts.push_back(or_null(member(manifest, "version")));
  parts.push_back(std::string(target));
  parts.push_back(or_null(platforms != nullptr ? member(*platforms, target) : nullptr));
  // Strictly parsed manifests hold valid UTF-8 only; replacing keeps the dump from throwing.
  return parts.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, UpdateError> check_update_candidate(const UpdateManifest& manifest,
                                                        UpdateChannel channel,
                                                        std::string_view target,
                                                        std::string_view expected_fingerprint) {
  return check_update_candidate(manifest, channel, target, expected_fingerprint, update_base_url());
}

// The order decides which error is reported: a paused manifest whose package also changed gives
// kDistributionPaused, not an expired candidate.
std::expected<void, UpdateError> check_update_candidate(const UpdateManifest& manifest,
                                                        UpdateChannel channel,
                                                        std::string_view target,
                                                        std::string_view expected_fingerprint,
                                                        std::string_view base_url) {
  if (auto valid = validate_update_manifest(manifest, channel, base_url); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (auto control = evaluate_update_control(manifest); !control) return control;
  // Expiry means that this channel and target no longer offer exactly what was fingerprinted
  // before.
  if (candidate_fingerprint(manifest, channel, target) != expected_fingerprint) {
    return failure(kUpdateCandidateExpired);
  }
  return {};
}

bool is_signature_text(std::string_view text) noexcept {
  // Only the length and the alphabet are checked here; the signature is neither decoded nor
  // verified.
  if (text.empty() || text.size() > kMaxSignatureBytes) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

bool is_rfc3339_date_time(std::string_view text) noexcept {
  // full-date "T" partial-time time-offset: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (text.size() < 20 || !is_digits(text.substr(0, 4)) || text[4] != '-') return false;
  // The month's range must be settled before days_in_month uses it as an index.
  if (!field(text, 5, 1, 12, '-')) return false;
  const int year = number_of(text.substr(0, 4));
  const int month = number_of(text.substr(5, 2));
  // No separator is given because the next character, T in either case, is tested on its own
  // below.
  if (!field(text, 8, 1, days_in_month(year, month))) return false;
  if (text[10] != 'T' && text[10] != 't') return false;
  // Seconds go up to 60 to admit a leap second.
  if (!field(text, 11, 0, 23, ':') || !field(text, 14, 0, 59, ':') || !field(text, 17, 0, 60)) {
    return false;
  }
  // The minimum length of 20 guarantees at least one character here, the start of a fraction or of
  // the offset.
  std::string_view rest = text.substr(19);
  if (rest.starts_with('.')) {
    // The search starts after the dot, and the minimum turns "not found" into the end of the text.
    // ".25Z" gives 3 and leaves "Z"; ".Z" gives 1, a dot without digits, and is refused.
    const auto digits = std::min(rest.find_first_not_of("0123456789", 1), rest.size());
    if (digits < 2) return false;
    rest.remove_prefix(digits);
  }
  if (rest == "Z" || rest == "z") return true;
  // An offset such as "+05:30" has exactly six characters: the sign, the hours at 1, the colon at
  // 3 and the minutes at 4. A time without an offset leaves nothing and fails here.
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-')) return false;
  return field(rest, 1, 0, 23, ':') && field(rest, 4, 0, 59);
}

}  // namespace updater
