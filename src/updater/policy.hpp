// The channel manifest as the update service accepts it: its address, the validation rules, the
// distribution control, and the fingerprint that identifies one offered candidate. Pure
// functions; every refusal is an UpdateError of one fixed code.
//
//   auto version = validate_update_manifest(manifest, UpdateChannel::stable);  // or the code
//   auto control = evaluate_update_control(manifest);   // "UPDATE_WITHDRAWN", ...
//   std::string id = candidate_fingerprint(manifest, channel, kInstalledTarget);
//
// Addresses are built from the update base URL, an HTTPS origin without a path or trailing slash
// (a build setting, which development builds take from BRAMBLETON_DEV_UPDATE_BASE_URL when it is
// set); the overloads taking `base_url` let tests point at a local server.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/semver.hpp"
#include "updater/preferences.hpp"
#include "updater/update_error.hpp"

namespace updater {

// A parsed channel manifest document.
using UpdateManifest = support::Json;

inline constexpr std::string_view kInvalidUpdateManifest = "INVALID_UPDATE_MANIFEST";
inline constexpr std::string_view kInvalidUpdateControl = "INVALID_UPDATE_CONTROL";
inline constexpr std::string_view kUpdateWithdrawn = "UPDATE_WITHDRAWN";
inline constexpr std::string_view kDistributionPaused = "DISTRIBUTION_PAUSED";
inline constexpr std::string_view kUpdateCandidateExpired = "UPDATE_CANDIDATE_EXPIRED";

// Every manifest describes these four targets, in this order.
inline constexpr std::array<std::string_view, 4> kTargetWords = {"darwin-aarch64", "darwin-x86_64",
                                                                 "windows-x86_64", "linux-x86_64"};
// The target this program installs and names in fingerprints, whatever it runs on.
inline constexpr std::string_view kInstalledTarget = "windows-x86_64";

inline constexpr std::size_t kMaxNotesBytes = 262144;
inline constexpr std::size_t kMaxReasonBytes = 8000;
inline constexpr std::size_t kMaxSignatureBytes = 8192;
inline constexpr std::uint64_t kMaxManifestRevision = 9007199254740991;  // 2^53 - 1

// Development builds only: the update base URL (an HTTPS origin) that replaces the build's own, and
// the Base64 text of a whole minisign public key file that replaces the configured one.
inline constexpr const char* kUpdateBaseUrlVariable = "BRAMBLETON_DEV_UPDATE_BASE_URL";
inline constexpr const char* kUpdatePublicKeyVariable = "BRAMBLETON_DEV_UPDATE_PUBKEY";

// The build's update base URL, or in a development build BRAMBLETON_DEV_UPDATE_BASE_URL when set.
std::string update_base_url();

// The Base64 text of the minisign public key file that packages are verified with: the one the
// program is configured with, or in a development build BRAMBLETON_DEV_UPDATE_PUBKEY when set.
std::string update_public_key(std::string_view configured);

// Base URL, "/updates/", the channel word, ".json".
std::string update_manifest_url(UpdateChannel channel);
std::string update_manifest_url(std::string_view base_url, UpdateChannel channel);

// The manifest's version on success, else "INVALID_UPDATE_MANIFEST". Paused and withdrawn
// manifests pass; evaluate_update_control refuses them.
std::expected<support::Version, UpdateError> validate_update_manifest(
    const UpdateManifest& manifest, UpdateChannel channel);
std::expected<support::Version, UpdateError> validate_update_manifest(
    const UpdateManifest& manifest, UpdateChannel channel, std::string_view base_url);

// "active" passes; "paused" is "DISTRIBUTION_PAUSED", "withdrawn" "UPDATE_WITHDRAWN", anything
// else "INVALID_UPDATE_CONTROL".
std::expected<void, UpdateError> evaluate_update_control(const UpdateManifest& manifest);

// Compact JSON of [channel word, `version`, target word, the target's `platforms` entry], object
// members sorted by byte at every depth, missing values as null. Only the version and the
// target's own entry feed it: notes, other targets and the product block do not.
std::string candidate_fingerprint(const UpdateManifest& manifest, UpdateChannel channel,
                                  std::string_view target);

// Validation, then the control, then "UPDATE_CANDIDATE_EXPIRED" unless the fingerprint is
// byte for byte the expected one.
std::expected<void, UpdateError> check_update_candidate(const UpdateManifest& manifest,
                                                        UpdateChannel channel,
                                                        std::string_view target,
                                                        std::string_view expected_fingerprint);
std::expected<void, UpdateError> check_update_candidate(const UpdateManifest& manifest,
                                                        UpdateChannel channel,
                                                        std::string_view target,
                                                        std::string_view expected_fingerprint,
                                                        std::string_view base_url);

// 1 to 8192 bytes, each an ASCII letter or digit, "+", "/" or "=".
bool is_signature_text(std::string_view text) noexcept;

// An RFC 3339 date-time ("2025-01-31T09:30:00Z", "...T09:30:00.5+01:00"), calendar-checked;
// "T" and "Z" in either case.
bool is_rfc3339_date_time(std::string_view text) noexcept;

}  // namespace updater
