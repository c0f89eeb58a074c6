// libFuzzer target for the channel manifest rules: validation on both channels, the distribution
// control and the candidate fingerprint, over any JSON document. Invariants: a manifest valid on
// the stable channel is valid on preview too, with the same release version, which is its
// `version` text; the control refuses only what it should; the fingerprint is the JSON array it is
// said to be and depends on nothing but the version and the target's own entry; the candidate check
// is validation, then the control, then the fingerprint; and reading the document again after
// writing it changes none of these answers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "support/json.hpp"
#include "updater/policy.hpp"

namespace {

using fuzz::require;
using support::Json;
using updater::UpdateChannel;

constexpr std::array<UpdateChannel, 2> kChannels = {UpdateChannel::stable, UpdateChannel::preview};

// What the rules answer for one document, to compare it with the same document read again.
std::string verdicts(const Json& manifest) {
  std::string out;
  for (const auto channel : kChannels) {
    const auto version = updater::validate_update_manifest(manifest, channel);
    out += version ? support::to_string(*version) : updater::describe_update_error(version.error());
    out += '\n';
    for (const auto target : updater::kTargetWords) {
      out += updater::candidate_fingerprint(manifest, channel, target);
      out += '\n';
    }
  }
  const auto control = updater::evaluate_update_control(manifest);
  out += control ? "active" : updater::describe_update_error(control.error());
  return out;
}

// A refusal that is exactly `code`, published bare.
bool is_refusal(const updater::UpdateError& error, std::string_view code) {
  return error == updater::update_error_from_string(code);
}

const Json* member(const Json& value, const std::string& key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

void check_fingerprint(const Json& manifest, UpdateChannel channel, std::string_view target,
                       bool valid, const std::expected<void, updater::UpdateError>& control) {
  const std::string fingerprint = updater::candidate_fingerprint(manifest, channel, target);
  const auto parts = support::parse_strict(fingerprint);
  require(parts.has_value() && parts->is_array() && parts->size() == 4,
          "a fingerprint that is not an array of four", fingerprint);
  const Json* version = member(manifest, "version");
  const Json* platforms = member(manifest, "platforms");
  const Json* entry = platforms != nullptr ? member(*platforms, std::string(target)) : nullptr;
  require((*parts)[0] == updater::to_string(channel) && (*parts)[2] == target &&
              (*parts)[1] == (version != nullptr ? *version : Json()) &&
              (*parts)[3] == (entry != nullptr ? *entry : Json()),
          "a fingerprint with other parts", fingerprint);

  // Notes, the product block and the other targets do not feed it.
  if (manifest.is_object()) {
    Json other = manifest;
    other["notes"] = "other notes";
    other["brambleton"] = Json::object();
    if (platforms != nullptr && platforms->is_object()) {
      for (const auto word : updater::kTargetWords) {
        if (word != target) other["platforms"].erase(std::string(word));
      }
      other["platforms"]["unrelated"] = 1;
    }
    require(updater::candidate_fingerprint(other, channel, target) == fingerprint,
            "the fingerprint depends on more than the version and the target's entry", fingerprint);
  }

  const auto checked = updater::check_update_candidate(manifest, channel, target, fingerprint);
  const auto stale = updater::check_update_candidate(manifest, channel, target, fingerprint + " ");
  if (!valid) {
    require(!checked && is_refusal(checked.error(), updater::kInvalidUpdateManifest),
            "an invalid manifest passes the candidate check");
  } else if (!control) {
    require(!checked && checked.error() == control.error(),
            "the candidate check skips the control");
  } else {
    require(checked.has_value(), "a candidate fails its own fingerprint",
            checked ? "" : updater::describe_update_error(checked.error()));
    require(!stale && is_refusal(stale.error(), updater::kUpdateCandidateExpired),
            "a candidate passes another fingerprint");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto manifest = support::parse_strict(text);
  if (!manifest) return 0;

  const auto stable = updater::validate_update_manifest(*manifest, UpdateChannel::stable);
  const auto preview = updater::validate_update_manifest(*manifest, UpdateChannel::preview);
  for (const auto* version : {&stable, &preview}) {
    if (!*version) {
      require(is_refusal(version->error(), updater::kInvalidUpdateManifest),
              "another refusal code");
      continue;
    }
    const Json* written = member(*manifest, "version");
    require(written != nullptr && written->is_string() &&
                support::to_string(**version) == written->get<std::string>(),
            "the release version is not the `version` text");
    require((*version)->build.empty(), "a release version with build metadata");
  }
  if (stable) {
    require(preview && *preview == *stable, "valid on stable but not on preview");
    require(!support::has_pre_release(*stable), "a pre-release valid on stable");
  }

  const auto control = updater::evaluate_update_control(*manifest);
  const Json* product = member(*manifest, "brambleton");
  const Json* distribution = product != nullptr ? member(*product, "distribution") : nullptr;
  require(control.has_value() == (distribution != nullptr && *distribution == "active"),
          "the control disagrees with the distribution");
  if (preview && !control) {
    require(is_refusal(control.error(), updater::kDistributionPaused) ||
                is_refusal(control.error(), updater::kUpdateWithdrawn),
            "a valid manifest with an invalid control",
            updater::describe_update_error(control.error()));
  }

  for (const auto channel : kChannels) {
    const bool valid = channel == UpdateChannel::stable ? stable.has_value() : preview.has_value();
    for (const auto target : updater::kTargetWords) {
      check_fingerprint(*manifest, channel, target, valid, control);
    }
    check_fingerprint(*manifest, channel, "elsewhere", valid, control);
  }

  const auto again = support::parse_strict(manifest->dump());
  require(again.has_value() && verdicts(*again) == verdicts(*manifest),
          "the manifest written and read again is judged otherwise");

  // The small text checks, on a document that is one string.
  if (manifest->is_string()) {
    const std::string& value = manifest->get_ref<const std::string&>();
    if (updater::is_rfc3339_date_time(value)) {
      require(value.size() >= 20 && value[4] == '-' && value[7] == '-' &&
                  (value[10] == 'T' || value[10] == 't') && value[13] == ':' && value[16] == ':',
              "an RFC 3339 date-time of another shape", value);
    }
    if (updater::is_signature_text(value)) {
      require(!value.empty() && value.size() <= updater::kMaxSignatureBytes,
              "signature text of a length outside the limits", value);
    }
  }
  return 0;
}
