// Tests of the manifest rules: one valid manifest and a table of single changes with the answer
// each must give, the distribution control, the fingerprint and the candidate check.
#include "updater/policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/development_ca.hpp"
#include "support/url.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/updater/sample_manifest.hpp"

namespace updater {
namespace {

using Json = support::Json;

// Puts the update manifest rules to the test by taking one valid sample manifest and applying
// small edits to copies of it, so that a table row differs from the valid case only in what it
// names. The edited document goes to the validator, the distribution control, the fingerprint or
// the candidate check, and refusals are compared as their published text. All sample URLs and
// checks use this base, since package URLs are accepted only below it. The tests share only
// constants, apart from the environment test, which sets process-wide variables through scoped
// guards.
constexpr std::string_view kBase = "https://127.0.0.1:8443";

// The byte length is the unit's size times `times`: a two-byte unit repeated 4000 times gives 8000
// bytes, which lets the limit rows tell bytes from characters. Zero times gives an empty string.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The file part is passed on as given, so rows can put a query, a fragment or `../` into it.
std::string package_url(std::string_view version, std::string_view file) {
  return testing_support::sample_package_url(kBase, version, file);
}

// The version is plain text that nothing here parses, so malformed ones such as `01.4.0` reach the
// validator.
Json manifest_for(std::string_view version) {
  return testing_support::sample_manifest(kBase, version);
}

// One change to the valid manifest: set a value, or remove the member when there is none.
struct Change {
  // A JSON pointer such as `/platforms/windows-x86_64/url`. It must begin with a slash, and for a
  // removal its parent must be an existing object.
  std::string pointer;
  // No value and a JSON null are different: `{}` removes the member, while `Json()` sets it to
  // null. The rows "pub_date missing" and "pub_date null" depend on this.
  std::optional<Json> value;
};

// Works on its own copy, so one base manifest can serve a whole table. The changes are applied in
// order, each to the result of the one before.
Json changed(Json manifest, const std::vector<Change>& changes) {
  for (const auto& change : changes) {
    const Json::json_pointer pointer(change.pointer);
    if (change.value) {
      // The non-const `operator[]` creates a member that is not there yet, which is how rows add
      // `/name`, a fifth target or a `size` to the valid manifest.
      manifest[pointer] = *change.value;
    } else {
      // Erasing goes through the parent, because a member can only be removed by its key from the
      // object that holds it. A key that is already absent is silently ignored, so a misspelt
      // pointer would leave the manifest valid.
      manifest[pointer.parent_pointer()].erase(pointer.back());
    }
  }
  return manifest;
}

// Changes a single package and leaves those of the other targets valid, so a refusal can only come
// from this URL.
Change windows_url(std::string url) {
  return {"/platforms/windows-x86_64/url", Json(std::move(url))};
}

TEST(ValidateUpdateManifest, AcceptsOnlyWhatEveryRuleAllows) {
  // Limits are tested on both sides of the edge. Notes of 131072 two-byte units make 262144 bytes
  // and pass, and one more byte fails. Revisions pass up to 9007199254740991 (2^53 - 1), the end
  // of the range in which a double holds every integer exactly, and 2^53 fails.
  const struct {
    std::string what;
    // A whole document rather than a list of changes, since some rows need another version
    // throughout or, like `Json::array()`, no object at all.
    Json manifest;
    // The two expectations differ only for the pre-release row: `1.5.0-rc.2` is refused on stable
    // and accepted on preview. Every other rule gives the same answer on both channels.
    bool stable_ok;
    bool preview_ok;
  } cases[] = {
      {"valid", manifest_for("1.4.0"), true, true},
      {"pre-release on preview only", manifest_for("1.5.0-rc.2"), false, true},
      {"build metadata", manifest_for("1.4.0+build.7"), false, false},
      {"leading v", manifest_for("v1.4.0"), false, false},
      {"leading zero", manifest_for("01.4.0"), false, false},
      {"number beyond 64 bits", manifest_for("99999999999999999999.0.0"), false, false},
      {"not an object", Json::array(), false, false},
      {"version missing", changed(manifest_for("1.4.0"), {{"/version", {}}}), false, false},
      {"version under name only",
       changed(manifest_for("1.4.0"), {{"/version", {}}, {"/name", Json("1.4.0")}}), false, false},
      {"version a number", changed(manifest_for("1.4.0"), {{"/version", Json(1)}}), false, false},
      {"pub_date missing", changed(manifest_for("1.4.0"), {{"/pub_date", {}}}), false, false},
      {"pub_date null", changed(manifest_for("1.4.0"), {{"/pub_date", Json()}}), false, false},
      {"pub_date not a date", changed(manifest_for("1.4.0"), {{"/pub_date", Json("yesterday")}}),
       false, false},
      {"pub_date 30 February",
       changed(manifest_for("1.4.0"), {{"/pub_date", Json("2025-02-30T00:00:00Z")}}), false, false},
      {"pub_date with offset and fraction",
       changed(manifest_for("1.4.0"), {{"/pub_date", Json("2024-02-29t23:59:60.25-05:30")}}), true,
       true},
      {"product block missing", changed(manifest_for("1.4.0"), {{"/brambleton", {}}}), false,
       false},
      {"schemaVersion 1.0",
       changed(manifest_for("1.4.0"), {{"/brambleton/schemaVersion", Json(1.0)}}), false, false},
      {"schemaVersion 2", changed(manifest_for("1.4.0"), {{"/brambleton/schemaVersion", Json(2)}}),
       false, false},
      {"schemaVersion text",
       changed(manifest_for("1.4.0"), {{"/brambleton/schemaVersion", Json("1")}}), false, false},
      {"distribution paused",
       changed(manifest_for("1.4.0"), {{"/brambleton/distribution", Json("paused")}}), true, true},
      {"distribution withdrawn",
       changed(manifest_for("1.4.0"), {{"/brambleton/distribution", Json("withdrawn")}}), true,
       true},
      {"distribution Active",
       changed(manifest_for("1.4.0"), {{"/brambleton/distribution", Json("Active")}}), false,
       false},
      {"distribution missing", changed(manifest_for("1.4.0"), {{"/brambleton/distribution", {}}}),
       false, false},
      {"revision 0", changed(manifest_for("1.4.0"), {{"/brambleton/revision", Json(0)}}), false,
       false},
      {"revision -1", changed(manifest_for("1.4.0"), {{"/brambleton/revision", Json(-1)}}), false,
       false},
      {"revision 1.5", changed(manifest_for("1.4.0"), {{"/brambleton/revision", Json(1.5)}}), false,
       false},
      {"revision 2^53",
       changed(manifest_for("1.4.0"), {{"/brambleton/revision", Json(9007199254740992u)}}), false,
       false},
      {"revision 2^53 - 1",
       changed(manifest_for("1.4.0"), {{"/brambleton/revision", Json(9007199254740991u)}}), true,
       true},
      {"reason of 8000 bytes",
       changed(manifest_for("1.4.0"), {{"/brambleton/reason", Json(repeat("\xC3\xA9", 4000))}}),
       true, true},
      {"reason of 8001 bytes",
       changed(manifest_for("1.4.0"),
               {{"/brambleton/reason", Json(repeat("\xC3\xA9", 4000) + "a")}}),
       false, false},
      {"reason missing", changed(manifest_for("1.4.0"), {{"/brambleton/reason", {}}}), false,
       false},
      {"reason null", changed(manifest_for("1.4.0"), {{"/brambleton/reason", Json()}}), false,
       false},
      {"notes of 262144 bytes",
       changed(manifest_for("1.4.0"), {{"/notes", Json(repeat("\xC3\xA9", 131072))}}), true, true},
      {"notes of 262145 bytes",
       changed(manifest_for("1.4.0"), {{"/notes", Json(repeat("\xC3\xA9", 131072) + "a")}}), false,
       false},
      {"notes missing", changed(manifest_for("1.4.0"), {{"/notes", {}}}), false, false},
      {"notes a number", changed(manifest_for("1.4.0"), {{"/notes", Json(5)}}), false, false},
      {"fifth target",
       changed(manifest_for("1.4.0"),
               {{"/platforms/linux-aarch64", manifest_for("1.4.0")["platforms"]["linux-x86_64"]}}),
       false, false},
      {"linux target missing", changed(manifest_for("1.4.0"), {{"/platforms/linux-x86_64", {}}}),
       false, false},
      {"platforms missing", changed(manifest_for("1.4.0"), {{"/platforms", {}}}), false, false},
      {"extension in capitals",
       changed(manifest_for("1.4.0"), {windows_url(package_url("1.4.0", "setup.EXE"))}), false,
       false},
      {"query",
       changed(manifest_for("1.4.0"), {windows_url(package_url("1.4.0", "setup.exe?a=1"))}), false,
       false},
      {"empty query",
       changed(manifest_for("1.4.0"), {windows_url(package_url("1.4.0", "setup.exe?"))}), false,
       false},
      {"fragment",
       changed(manifest_for("1.4.0"), {windows_url(package_url("1.4.0", "setup.exe#f"))}), false,
       false},
      {"empty fragment",
       changed(manifest_for("1.4.0"), {windows_url(package_url("1.4.0", "setup.exe#"))}), false,
       false},
      {"another version's folder",
       changed(manifest_for("1.4.0"), {windows_url(package_url("1.3.0", "setup.exe"))}), false,
       false},
      {"climbing out of the folder",
       changed(manifest_for("1.4.0"), {windows_url(package_url("1.4.0", "../v1.3.0/setup.exe"))}),
       false, false},
      {"user info",
       changed(manifest_for("1.4.0"),
               {windows_url("https://user:pw@127.0.0.1:8443/releases/v1.4.0/setup.exe")}),
       false, false},
      {"another port",
       changed(manifest_for("1.4.0"),
               {windows_url("https://127.0.0.1:9443/releases/v1.4.0/setup.exe")}),
       false, false},
      {"plain http",
       changed(manifest_for("1.4.0"),
               {windows_url("http://127.0.0.1:8443/releases/v1.4.0/setup.exe")}),
       false, false},
      {"not a URL", changed(manifest_for("1.4.0"), {windows_url("releases/v1.4.0/setup.exe")}),
       false, false},
      {"normalised into place",
       changed(manifest_for("1.4.0"),
               {windows_url("HTTPS://127.0.0.1:8443/releases/v1.4.0/x/../setup.exe")}),
       true, true},
      {"url a number", changed(manifest_for("1.4.0"), {{"/platforms/windows-x86_64/url", Json(1)}}),
       false, false},
      {"darwin package with the Windows ending",
       changed(manifest_for("1.4.0"),
               {{"/platforms/darwin-x86_64/url", Json(package_url("1.4.0", "b.exe"))}}),
       false, false},
      {"linux ending in lower case",
       changed(manifest_for("1.4.0"),
               {{"/platforms/linux-x86_64/url", Json(package_url("1.4.0", "b.appimage"))}}),
       false, false},
      {"signature of 8192 bytes",
       changed(manifest_for("1.4.0"),
               {{"/platforms/windows-x86_64/signature", Json(std::string(8192, '='))}}),
       true, true},
      {"signature of 8193 bytes",
       changed(manifest_for("1.4.0"),
               {{"/platforms/windows-x86_64/signature", Json(std::string(8193, 'A'))}}),
       false, false},
      {"signature with -",
       changed(manifest_for("1.4.0"), {{"/platforms/windows-x86_64/signature", Json("ab-c")}}),
       false, false},
      {"signature with _",
       changed(manifest_for("1.4.0"), {{"/platforms/linux-x86_64/signature", Json("ab_c")}}), false,
       false},
      {"empty signature",
       changed(manifest_for("1.4.0"), {{"/platforms/windows-x86_64/signature", Json("")}}), false,
       false},
      {"signature missing",
       changed(manifest_for("1.4.0"), {{"/platforms/darwin-aarch64/signature", {}}}), false, false},
  };
  for (const auto& c : cases) {
    // Each manifest is judged once per channel, so a rule that holds on one channel only shows up
    // as a failure on the other.
    for (const auto& [channel, ok] : {std::pair{UpdateChannel::stable, c.stable_ok},
                                      std::pair{UpdateChannel::preview, c.preview_ok}}) {
      const auto result = validate_update_manifest(c.manifest, channel, kBase);
      EXPECT_EQ(result.has_value(), ok) << c.what << " on " << to_string(channel);
      if (!result) {
        // Every broken rule gives the same text, so the answer does not tell which one refused. A
        // new row should therefore break one rule only, or it may pass for the wrong reason.
        EXPECT_EQ(describe_update_error(result.error()), "INVALID_UPDATE_MANIFEST") << c.what;
      }
    }
  }
  // On success the validator hands back the parsed version. This checks that its pre-release part
  // survives.
  const auto version =
      validate_update_manifest(manifest_for("1.5.0-rc.2"), UpdateChannel::preview, kBase);
  // Stops the test here on a refusal, since dereferencing an `expected` without a value is
  // undefined.
  ASSERT_TRUE(version);
  EXPECT_EQ(support::to_string(*version), "1.5.0-rc.2");
}

TEST(EvaluateUpdateControl, ReadsTheDistribution) {
  const struct {
    // Goes straight into `Change::value`, so the row with `std::nullopt` removes the member
    // instead of setting it. The comparison is exact: `Active` is as invalid as the number 1.
    std::optional<Json> distribution;
    // The published refusal, or nothing when the update may be distributed.
    std::optional<std::string> refusal;
  } cases[] = {
      {Json("active"), std::nullopt},          {Json("paused"), "DISTRIBUTION_PAUSED"},
      {Json("withdrawn"), "UPDATE_WITHDRAWN"}, {Json("Active"), "INVALID_UPDATE_CONTROL"},
      {Json(1), "INVALID_UPDATE_CONTROL"},     {std::nullopt, "INVALID_UPDATE_CONTROL"},
  };
  for (const auto& c : cases) {
    const Json manifest =
        changed(manifest_for("1.4.0"), {{"/brambleton/distribution", c.distribution}});
    const auto result = evaluate_update_control(manifest);
    // Turns the result into an optional text so that one comparison covers both outcomes: `active`
    // gives nothing, `paused` gives "DISTRIBUTION_PAUSED". An unexpected success or refusal fails
    // just as a wrong text does.
    EXPECT_EQ(result ? std::nullopt : std::optional(describe_update_error(result.error())),
              c.refusal);
  }
  // The control is called without validation before it, so it has to cope with a missing product
  // block itself, and it answers with its own error rather than the manifest's.
  EXPECT_EQ(
      describe_update_error(
          evaluate_update_control(changed(manifest_for("1.4.0"), {{"/brambleton", {}}})).error()),
      "INVALID_UPDATE_CONTROL");
  // A document that is not an object must also give a refusal instead of an exception from the
  // JSON library.
  EXPECT_EQ(describe_update_error(evaluate_update_control(Json("x")).error()),
            "INVALID_UPDATE_CONTROL");
}

TEST(CandidateFingerprint, NamesTheVersionAndTheInstalledPackageOnly) {
  const Json manifest = manifest_for("1.4.0");
  const std::string fingerprint =
      candidate_fingerprint(manifest, UpdateChannel::stable, kInstalledTarget);
  // Pins the exact text: a compact JSON array of channel, version, target and that target's whole
  // platform entry, with the entry's keys sorted. A change of this form would make fingerprints
  // taken earlier stop matching.
  EXPECT_EQ(fingerprint, R"(["stable","1.4.0","windows-x86_64",{"signature":"c2lnLWM=","url":")" +
                             package_url("1.4.0", "Brambleton_1.4.0_x64-setup.exe") + R"("}])");

  const struct {
    std::string what;
    // A list, because the product block row changes two members at once.
    std::vector<Change> changes;
    // Whether the fingerprint must stay as it was. Since the entry is taken in whole, even an
    // unknown member such as `size` changes it, while notes, dates, revision and other targets do
    // not.
    bool same;
  } cases[] = {
      {"notes", {{"/notes", Json("Other notes.")}}, true},
      {"another target's package", {{"/platforms/linux-x86_64/signature", Json("bmV3")}}, true},
      {"the product block",
       {{"/brambleton/revision", Json(8)}, {"/brambleton/reason", Json("x")}},
       true},
      {"publication date", {{"/pub_date", Json("2026-01-01T00:00:00Z")}}, true},
      {"re-signed package", {{"/platforms/windows-x86_64/signature", Json("bmV3")}}, false},
      {"moved package", {windows_url(package_url("1.4.0", "other.exe"))}, false},
      {"extra member in the entry", {{"/platforms/windows-x86_64/size", Json(1)}}, false},
      {"version text", {{"/version", Json("1.4.1")}}, false},
  };
  for (const auto& c : cases) {
    // Each row edits a fresh copy of the valid manifest, so no change carries over into the next
    // row.
    EXPECT_EQ(candidate_fingerprint(changed(manifest, c.changes), UpdateChannel::stable,
                                    kInstalledTarget) == fingerprint,
              c.same)
        << c.what;
  }
  // The same release offered on another channel is a different candidate.
  EXPECT_NE(candidate_fingerprint(manifest, UpdateChannel::preview, kInstalledTarget), fingerprint);
  // Stable across calls and copies.
  EXPECT_EQ(candidate_fingerprint(Json(manifest), UpdateChannel::stable, kInstalledTarget),
            fingerprint);
}

TEST(CandidateFingerprint, WritesMissingValuesAsNullAndEscapesStrictly) {
  // Absent values become null in their places, so the array keeps its four elements and a missing
  // version cannot be confused with a missing package.
  EXPECT_EQ(candidate_fingerprint(Json::object(), UpdateChannel::preview, "windows-x86_64"),
            R"(["preview",null,"windows-x86_64",null])");
  // The version is a number here and must stay one, as nothing is validated at this point. The
  // keys are given out of order to show the sorting by byte value, which puts `B` before `a` and
  // `z`.
  const Json manifest = {{"version", 14},
                         {"platforms",
                          {{"windows-x86_64",
                            {{"z", "a\"b\\c/d\x01\x1f\b\t\n\f\r\xC3\xA9\x7f"},
                             {"B", Json::array({1, 2.5, -3, 1e100})},
                             {"a", true}}}}}};
  EXPECT_EQ(candidate_fingerprint(manifest, UpdateChannel::stable, "windows-x86_64"),
            "[\"stable\",14,\"windows-x86_64\",{\"B\":[1,2.5,-3,1e+100],\"a\":true,"
            "\"z\":\"a\\\"b\\\\c/d\\u0001\\u001f\\b\\t\\n\\f\\r\xC3\xA9\x7f\"}]");
}

// The withdrawn row also passes a fingerprint that does not match, yet expects "UPDATE_WITHDRAWN":
// the control has to run before the comparison, or the user would be told that the candidate
// expired.
TEST(CheckUpdateCandidate, RunsValidationControlAndComparison) {
  const Json manifest = manifest_for("1.4.0");
  const std::string fingerprint =
      candidate_fingerprint(manifest, UpdateChannel::stable, kInstalledTarget);
  const struct {
    std::string what;
    Json manifest;
    // The fingerprint remembered for the candidate. The rows one byte shorter and one byte longer
    // show that the whole text must match, not just a common beginning.
    std::string expected;
    std::optional<std::string> refusal;
  } cases[] = {
      {"unchanged", manifest, fingerprint, std::nullopt},
      {"only the notes changed", changed(manifest, {{"/notes", Json("New.")}}), fingerprint,
       std::nullopt},
      {"re-signed", changed(manifest, {{"/platforms/windows-x86_64/signature", Json("bmV3")}}),
       fingerprint, "UPDATE_CANDIDATE_EXPIRED"},
      {"fingerprint one byte shorter", manifest, fingerprint.substr(0, fingerprint.size() - 1),
       "UPDATE_CANDIDATE_EXPIRED"},
      {"fingerprint one byte longer", manifest, fingerprint + " ", "UPDATE_CANDIDATE_EXPIRED"},
      {"invalid", changed(manifest, {{"/pub_date", {}}}), fingerprint, "INVALID_UPDATE_MANIFEST"},
      {"paused", changed(manifest, {{"/brambleton/distribution", Json("paused")}}), fingerprint,
       "DISTRIBUTION_PAUSED"},
      {"withdrawn", changed(manifest, {{"/brambleton/distribution", Json("withdrawn")}}), "other",
       "UPDATE_WITHDRAWN"},
  };
  for (const auto& c : cases) {
    // The manifest stands for the one fetched anew, and `c.expected` for what was stored when the
    // update was offered.
    const auto result = check_update_candidate(c.manifest, UpdateChannel::stable, kInstalledTarget,
                                               c.expected, kBase);
    EXPECT_EQ(result ? std::nullopt : std::optional(describe_update_error(result.error())),
              c.refusal)
        << c.what;
  }
}

TEST(UpdateManifestUrl, BuildsOnTheNormalisedBaseUrl) {
  EXPECT_EQ(update_manifest_url(kBase, UpdateChannel::stable),
            "https://127.0.0.1:8443/updates/stable.json");
  EXPECT_EQ(update_manifest_url(kBase, UpdateChannel::preview),
            "https://127.0.0.1:8443/updates/preview.json");
  // The build's base URL must already be in the parser's normal form (lower-case host, no default
  // port, no path), or every package URL would fail the prefix comparison.
  const std::string base(update_base_url());
  const auto parsed = support::Url::parse(base);
  ASSERT_TRUE(parsed);
  // The parser writes an empty path as a slash, hence the added `/`. A base with an upper-case
  // host, an explicit `:443` or a path of its own would come back changed and fail here.
  EXPECT_EQ(parsed->href(), base + "/");
  EXPECT_EQ(parsed->scheme(), "https");
  // The overload without a base must build on `update_base_url()`.
  EXPECT_EQ(update_manifest_url(UpdateChannel::preview), base + "/updates/preview.json");
}

// A development build takes the update server and its key from the environment when they are
// set, so that a test can point the program at a server of its own; a release build never does.
TEST(UpdateBaseUrl, DevelopmentBuildsTakeTheServerAndKeyFromTheEnvironment) {
  // Both variables are cleared first, so that `built_url` is the build's own address even when the
  // surrounding environment sets them.
  const fixtures::ScopedEnv no_url(kUpdateBaseUrlVariable, std::nullopt);
  const fixtures::ScopedEnv no_key(kUpdatePublicKeyVariable, std::nullopt);
  const std::string built_url = update_base_url();

  // Set only after `built_url` was read. The guards end in reverse order, so these two are undone
  // before the clearing ones above.
  const fixtures::ScopedEnv url(kUpdateBaseUrlVariable, "https://127.0.0.1:9443");
  const fixtures::ScopedEnv key(kUpdatePublicKeyVariable, "a2V5");
  // One test covers both kinds of build: a development build must give the environment's values,
  // any other build must ignore them.
  const bool development = support::is_development_build();
  EXPECT_EQ(update_base_url(), development ? "https://127.0.0.1:9443" : built_url);
  EXPECT_EQ(update_manifest_url(UpdateChannel::stable),
            (development ? "https://127.0.0.1:9443" : built_url) + "/updates/stable.json");
  // The argument is the key the caller has configured. It comes back unchanged unless a
  // development build finds one in the environment.
  EXPECT_EQ(update_public_key("Y29uZmlndXJlZA=="), development ? "a2V5" : "Y29uZmlndXJlZA==");
}

// The calendar rows cover the century rule: 2000 is a leap year because 400 divides it, 1900 is
// not. Second 60 is allowed as a leap second, 61 is not. A fraction needs at least one digit and
// an offset needs its colon. `+025` must not pass as a four-character year, and text after the
// zone is refused.
TEST(IsRfc3339DateTime, ChecksFormAndCalendar) {
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"2025-01-31T09:30:00Z", true},
      {"2025-01-31t09:30:00z", true},
      {"2024-02-29T00:00:00+00:00", true},
      {"2025-06-30T23:59:60.123456-12:30", true},
      {"2025-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},
      {"2000-02-29T00:00:00Z", true},
      {"2025-13-01T00:00:00Z", false},
      {"2025-00-01T00:00:00Z", false},
      {"2025-01-00T00:00:00Z", false},
      {"2025-01-31 09:30:00Z", false},
      {"2025-01-31T24:00:00Z", false},
      {"2025-01-31T09:60:00Z", false},
      {"2025-01-31T09:30:61Z", false},
      {"2025-01-31T09:30:00", false},
      {"2025-01-31T09:30:00.Z", false},
      {"2025-01-31T09:30:00+0100", false},
      {"2025-01-31T09:30:00+24:00", false},
      {"2025-01-31", false},
      {"2025-1-31T09:30:00Z", false},
      {"+025-01-31T09:30:00Z", false},
      {"2025-01-31T09:30:00Zjunk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rfc3339_date_time(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace updater
