// Tests of the update preferences file: the strict reader and its messages, the defaults, the
// writer's replacement through a temporary file, and the compact form.
#include "updater/preferences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;

// Exercises the update preferences from raw bytes to the parsed structure and back, first in
// memory and then through files in a temporary folder of each test's own. Refusals are compared as
// published text, often including the position, so the reader's wording is part of what is fixed
// here. File tests also look for leftovers beside the target, since the writer goes through a
// temporary file. This constant holds the exact bytes of the defaults written by a pre-release
// build, with two-space indentation and no newline at the end.
constexpr std::string_view kDefaultsOnPreRelease =
    "{\n"
    "  \"schemaVersion\": 1,\n"
    "  \"channel\": \"preview\",\n"
    "  \"autoCheck\": true,\n"
    "  \"autoDownload\": true,\n"
    "  \"snoozedCandidate\": null,\n"
    "  \"snoozedUntil\": 0,\n"
    "  \"expectedVersion\": null\n"
    "}";

using fixtures::read_file;
using fixtures::write_file;

// The text must be a valid version: the parse result is dereferenced without a check.
support::Version version(std::string_view text) {
  return *support::parse_version(text);
}

// A refusal as it is published.
template <class T>
std::string failure_text(const std::expected<T, UpdateError>& result) {
  // Only for results known to be refusals, as `error()` must not be read from an `expected` that
  // holds a value.
  return describe_update_error(result.error());
}

// Names in the folder other than the ones given: a leftover temporary file shows up here.
std::vector<std::string> other_entries(const fs::path& folder, std::vector<std::string> known) {
  // Looks at the folder's direct entries only and throws if the folder does not exist.
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::ranges::find(known, name) == known.end()) others.push_back(name);
  }
  return others;
}

Preferences sample() {
  Preferences prefs;
  prefs.channel = UpdateChannel::preview;
  prefs.auto_check = false;
  prefs.auto_download = true;
  // A raw string, so it really contains quotation marks and two reverse solidi, all of which the
  // writer has to escape again.
  prefs.snoozed_candidate = R"(["stable","1.4.0","windows-x86_64",{"signature":"a\\b","url":"u"}])";
  // 2^64 - 1, the largest value the field can hold. A reader or writer that went through a double
  // would not give it back exactly.
  prefs.snoozed_until = 18446744073709551615u;
  prefs.expected_version = "1.4.0";
  return prefs;
}

TEST(ParseUpdatePreferences, AcceptsBothFormsWithStrictTypes) {
  // Fields not set here rely on the defaults of `Preferences`: the stable channel and automatic
  // download switched on.
  Preferences array_form;
  array_form.auto_check = false;
  // Expected for two documents: one leaves out `snoozedCandidate` and `expectedVersion`, the other
  // sets both to null. The two must mean the same.
  Preferences optional_missing;
  optional_missing.channel = UpdateChannel::preview;
  optional_missing.snoozed_until = 42;
  Preferences full = sample();

  const struct {
    // The array form gives the values by position, with the schema version first, while the object
    // form may name its fields in any order. Spaces, tabs, carriage returns and line feeds around
    // the document are allowed.
    std::string bytes;
    Preferences expected;
  } cases[] = {
      {R"([1,"stable",false,true,null,0,null])", array_form},
      {" \t\r\n" + std::string(R"([1,"stable",false,true,null,0,null])") + "\n\t ", array_form},
      {R"({"snoozedUntil":42,"autoDownload":true,"autoCheck":true,"channel":"preview","schemaVersion":1})",
       optional_missing},
      {R"({"schemaVersion":1,"channel":"preview","autoCheck":true,"autoDownload":true,)"
       R"("snoozedCandidate":null,"snoozedUntil":42,"expectedVersion":null})",
       optional_missing},
      {preferences_file_text(full), full},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_update_preferences(c.bytes);
    // Stops before the dereference below, and shows the reader's message for the failing row.
    ASSERT_TRUE(parsed) << c.bytes << "\n" << failure_text(parsed);
    EXPECT_EQ(*parsed, c.expected) << c.bytes;
  }
}

TEST(ParseUpdatePreferences, RefusesWithTheReadersMessage) {
  const std::string valid =
      R"({"schemaVersion":1,"channel":"stable","autoCheck":true,"autoDownload":true,"snoozedUntil":0})";
  const std::string expected_keys =
      "expected one of `schemaVersion`, `channel`, `autoCheck`, `autoDownload`, "
      "`snoozedCandidate`, `snoozedUntil`, `expectedVersion`";
  // These documents are one line long, and their refusals are reported at the last byte, even when
  // the first element is at fault. The column counts from 1, so it equals the length:
  // `{"autoDownload":true}` has 21 bytes and gives column 21. The duplicate field is the
  // exception, reported at the end of the repeated key: two spaces and nine bytes of `"channel"`
  // make column 11.
  const auto at_end = [](const std::string& bytes) {
    return " at line 1 column " + std::to_string(bytes.size());
  };
  // Drops the closing brace and adds one more member, so the unknown name is the only thing wrong.
  const std::string unknown = valid.substr(0, valid.size() - 1) + R"(,"extra":1})";
  // `snoozedUntil` has no fallback, unlike the two nullable fields, which may be left out.
  const std::string missing =
      R"({"schemaVersion":1,"channel":"stable","autoCheck":true,"autoDownload":true})";
  // Several fields are missing here. The message names the first in the order of the structure.
  const std::string missing_first = R"({"autoDownload":true})";
  // Also lacks fields, but the bad value is met while reading and so is reported before any
  // missing one.
  const std::string bad_variant = R"({"schemaVersion":1,"channel":"Stable"})";
  const std::string short_array = R"([1,"stable",true])";
  const std::string long_array = R"([1,"stable",true,true,null,0,null,null])";
  const std::string scalar = "7";
  // Equal to 1 in value, but a number written with a fraction is not taken as an integer.
  const std::string float_schema = R"([1.0,"stable",true,true,null,0,null])";
  // An integer outside the range is an invalid value, whereas a number of the wrong kind is an
  // invalid type.
  const std::string negative_schema = R"([-1,"stable",true,true,null,0,null])";
  // 2^32, one more than a u32 can hold.
  const std::string wide_schema = R"([4294967296,"stable",true,true,null,0,null])";
  // An exponent makes the number floating point even when its value is whole, and the message
  // prints it as `1000.0`.
  const std::string exponent_snooze = R"([1,"stable",true,true,null,1e3,null])";
  const std::string string_flag = R"([1,"stable","true",true,null,0,null])";
  const std::string number_candidate = R"([1,"stable",true,true,5,0,null])";
  const std::string number_channel = R"([1,0,true,true,null,0,null])";
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {unknown,
       "UPDATE_PREFERENCES_INVALID: unknown field `extra`, " + expected_keys + at_end(unknown)},
      {missing, "UPDATE_PREFERENCES_INVALID: missing field `snoozedUntil`" + at_end(missing)},
      {missing_first,
       "UPDATE_PREFERENCES_INVALID: missing field `schemaVersion`" + at_end(missing_first)},
      {bad_variant,
       "UPDATE_PREFERENCES_INVALID: unknown variant `Stable`, expected `stable` or "
       "`preview`" +
           at_end(bad_variant)},
      {short_array,
       "UPDATE_PREFERENCES_INVALID: invalid length 3, expected struct Preferences "
       "with 7 elements" +
           at_end(short_array)},
      {long_array,
       "UPDATE_PREFERENCES_INVALID: invalid length 8, expected fewer elements in "
       "array" +
           at_end(long_array)},
      {scalar,
       "UPDATE_PREFERENCES_INVALID: invalid type: integer `7`, expected struct "
       "Preferences at line 1 column 1"},
      {float_schema,
       "UPDATE_PREFERENCES_INVALID: invalid type: floating point `1.0`, expected "
       "u32" +
           at_end(float_schema)},
      {negative_schema, "UPDATE_PREFERENCES_INVALID: invalid value: integer `-1`, expected u32" +
                            at_end(negative_schema)},
      {wide_schema,
       "UPDATE_PREFERENCES_INVALID: invalid value: integer `4294967296`, expected "
       "u32" +
           at_end(wide_schema)},
      {exponent_snooze,
       "UPDATE_PREFERENCES_INVALID: invalid type: floating point `1000.0`, "
       "expected u64" +
           at_end(exponent_snooze)},
      {string_flag,
       "UPDATE_PREFERENCES_INVALID: invalid type: string \"true\", expected a "
       "boolean" +
           at_end(string_flag)},
      {number_candidate,
       "UPDATE_PREFERENCES_INVALID: invalid type: integer `5`, expected a "
       "string" +
           at_end(number_candidate)},
      {number_channel,
       "UPDATE_PREFERENCES_INVALID: invalid type: integer `0`, expected variant "
       "identifier" +
           at_end(number_channel)},
      {"{\n  \"channel\": \"stable\",\n  \"channel\": \"preview\"\n}",
       "UPDATE_PREFERENCES_INVALID: duplicate field `channel` at line 3 column 11"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_update_preferences(c.bytes);
    ASSERT_FALSE(parsed) << c.bytes;
    EXPECT_EQ(failure_text(parsed), c.error);
  }
}

TEST(ParseUpdatePreferences, RefusesWhatIsNotOneDocument) {
  const std::string valid = std::string(kDefaultsOnPreRelease);
  // Covers empty input, a byte order mark, text or a second document after the first, a form feed
  // (not JSON whitespace), a missing last brace, a repeated field and a trailing NUL. The NUL is
  // added as a character, because a string literal converted to `std::string` would end before it.
  const std::string cases[] = {
      "",
      " \n\t\r",
      "\xEF\xBB\xBF" + valid,
      valid + "x",
      valid + valid,
      valid + "\f",
      valid.substr(0, valid.size() - 1),
      "{\"schemaVersion\":1,\"schemaVersion\":1}",
      std::string("[1,\"stable\",true,true,null,0,null]") + '\0',
  };
  for (const auto& bytes : cases) {
    const auto parsed = parse_update_preferences(bytes);
    ASSERT_FALSE(parsed) << bytes;
    // Only the prefix and the presence of a position are checked, so the wording for these inputs
    // is left open.
    EXPECT_TRUE(failure_text(parsed).starts_with("UPDATE_PREFERENCES_INVALID: "))
        << failure_text(parsed);
    EXPECT_NE(failure_text(parsed).find(" at line "), std::string::npos) << failure_text(parsed);
  }
}

TEST(ParseUpdatePreferences, ChecksTheSchemaAfterTheShape) {
  // 4294967295 is the largest u32, so it passes the type check and is refused for its schema. One
  // more would be an invalid value instead.
  for (const std::string_view schema : {"0", "2", "4294967295"}) {
    const std::string bytes = "[" + std::string(schema) + R"(,"stable",true,true,null,0,null])";
    EXPECT_EQ(failure_text(parse_update_preferences(bytes)),
              "UPDATE_PREFERENCES_SCHEMA_UNSUPPORTED");
  }
  // A shape problem anywhere wins over the schema check.
  EXPECT_TRUE(failure_text(parse_update_preferences(R"([2,"stable",true,true,null,0,7])"))
                  .starts_with("UPDATE_PREFERENCES_INVALID: "));
}

TEST(ReadUpdatePreferences, WritesTheDefaultsWhenTheFileIsMissing) {
  const struct {
    std::string running;
    // The default channel follows the running version: a pre-release such as `0.3.0-rc.8` starts
    // on preview, a final version on stable. Build metadata alone does not make a pre-release.
    UpdateChannel channel;
  } cases[] = {{"0.3.0-rc.8", UpdateChannel::preview},
               {"1.0.0", UpdateChannel::stable},
               {"1.0.0+build.5", UpdateChannel::stable}};
  for (const auto& c : cases) {
    // A new folder for each row, so that the file is missing every time.
    fixtures::TempDir dir;
    // Missing folders on the way are created.
    const fs::path path = dir.path() / "vorlane.brambleton" / kPreferencesFileName;
    const auto read = read_update_preferences(path, version(c.running));
    ASSERT_TRUE(read) << failure_text(read);
    Preferences expected;
    expected.channel = c.channel;
    EXPECT_EQ(*read, expected);
    // The constant names the preview channel, so the exact bytes can be compared for that row
    // only.
    if (c.channel == UpdateChannel::preview) {
      EXPECT_EQ(read_file(path), kDefaultsOnPreRelease);
    }
    // What was returned and what was written must agree, or the next start would read other
    // preferences than this one used.
    EXPECT_EQ(parse_update_preferences(read_file(path)), *read);
    EXPECT_TRUE(other_entries(path.parent_path(), {std::string(kPreferencesFileName)}).empty());
  }
}

TEST(ReadUpdatePreferences, ReportsUnreadableFilesAndNeverRepairsThem) {
  fixtures::TempDir dir;
  const fs::path path = dir.path() / kPreferencesFileName;
  const support::Version running = version("0.3.0-rc.8");

  // Invalid content stays exactly as it was.
  write_file(path, "{\"schemaVersion\":2}");
  // Two things are wrong here, schema 2 and the missing fields, and the missing field is the one
  // reported.
  EXPECT_TRUE(failure_text(read_update_preferences(path, running))
                  .starts_with("UPDATE_PREFERENCES_INVALID: missing field `channel`"));
  write_file(path, "[2,\"stable\",true,true,null,0,null]");
  EXPECT_EQ(failure_text(read_update_preferences(path, running)),
            "UPDATE_PREFERENCES_SCHEMA_UNSUPPORTED");
  EXPECT_EQ(read_file(path), "[2,\"stable\",true,true,null,0,null]");
  // Frees the place for the cases below, which create something of their own there.
  fs::remove(path);

  // A folder and an oversized file are read failures (links and FIFOs: preferences_posix_test).
  const fs::path valid = dir.path() / "valid.json";
  write_file(valid, kDefaultsOnPreRelease);
  const struct {
    std::string what;
    // Puts the obstacle at `path`. The oversized file is one byte over the limit and holds only
    // spaces, which would be a parse failure if its content were judged, so the expected message
    // shows that the size is checked first.
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"folder", [&] { fs::create_directory(path); },
       "UPDATE_PREFERENCES_READ_FAILED: not a regular file"},
      {"too large", [&] { write_file(path, std::string(kMaxPreferencesFileBytes + 1, ' ')); },
       "UPDATE_PREFERENCES_READ_FAILED: file too large"},
  };
  for (const auto& c : cases) {
    c.make();
    EXPECT_EQ(failure_text(read_update_preferences(path, running)), c.error) << c.what;
    // A file beside the refused one must not be touched.
    EXPECT_EQ(read_file(valid), kDefaultsOnPreRelease) << c.what;
    // Also removes the folder, which works only because it is empty.
    fs::remove(path);
  }
}

TEST(ReadUpdatePreferences, FailsWhenTheDefaultsCannotBeWritten) {
  fixtures::TempDir dir;
  // A file in place of a parent folder makes creating the folders fail without relying on
  // permissions, which a privileged user would bypass.
  write_file(dir.path() / "blocker", "a file where a folder should be");
  const auto read = read_update_preferences(dir.path() / "blocker" / "sub" / kPreferencesFileName,
                                            version("1.0.0"));
  ASSERT_FALSE(read);
  // The path counts as missing, so the reader goes on to write the defaults, and the failure
  // reported is the write's rather than a read failure.
  EXPECT_TRUE(failure_text(read).starts_with("UPDATE_PREFERENCES_WRITE_FAILED: "))
      << failure_text(read);
}

TEST(WriteUpdatePreferences, ReplacesTheFileAndRoundTrips) {
  fixtures::TempDir dir;
  const fs::path path = dir.path() / kPreferencesFileName;
  write_file(path, "old content");
  const Preferences prefs = sample();
  ASSERT_TRUE(write_update_preferences(prefs, path));
  // The running version matters only when defaults are needed. Here the file exists, so its own
  // values must come back.
  EXPECT_EQ(read_update_preferences(path, version("1.0.0")), prefs);
  // The fingerprint's quotation marks and reverse solidus are escaped in the file.
  EXPECT_NE(read_file(path).find(R"("snoozedCandidate": "[\"stable\",\"1.4.0\")"),
            std::string::npos);
  EXPECT_FALSE(read_file(path).ends_with('\n'));
  EXPECT_TRUE(other_entries(dir.path(), {std::string(kPreferencesFileName)}).empty());
}

TEST(WriteUpdatePreferences, LeavesNoTemporaryFileAndTheOldContentOnFailure) {
  fixtures::TempDir dir;
  // A non-empty folder at the target: the final rename fails.
  const fs::path path = dir.path() / kPreferencesFileName;
  fs::create_directory(path);
  // The content keeps the folder from being replaced by the rename and shows afterwards that
  // nothing in it was lost.
  write_file(path / "inside", "kept");
  const auto written = write_update_preferences(sample(), path);
  ASSERT_FALSE(written);
  // Only the beginning is compared, since the rest comes from the operating system.
  EXPECT_TRUE(failure_text(written).starts_with(
      "UPDATE_PREFERENCES_WRITE_FAILED: failed to persist temporary file: "))
      << failure_text(written);
  EXPECT_EQ(read_file(path / "inside"), "kept");
  // The temporary file had already been created when the rename failed, so the writer must have
  // removed it.
  EXPECT_TRUE(other_entries(dir.path(), {std::string(kPreferencesFileName)}).empty());

  // A bare file name has no parent folder. It is refused instead of being written to the current
  // directory.
  EXPECT_EQ(failure_text(write_update_preferences(sample(), kPreferencesFileName)),
            "UPDATE_PREFERENCES_WRITE_FAILED: Missing preferences directory");
}

// A name counts only if it is `.tmp` followed by exactly six ASCII letters or digits, with the
// prefix in lower case. Five or seven characters, a hyphen or a dot are enough to refuse it, so
// that files of other origin are not mistaken for leftovers.
TEST(PreferencesTemporaryName, RecognisesTheShapeOfTheWritersNames) {
  struct Case {
    std::string_view name;
    bool recognised;
  };
  const Case cases[] = {
      {".tmpAb12Cd", true},
      {".tmp000000", true},
      {".tmpzzzzzz", true},
      {".tmpAb12C", false},
      {".tmpAb12Cd3", false},
      {".tmpAb-2Cd", false},
      {".tmpAb12C.", false},
      {"tmpAb12Cd", false},
      {".TMPAb12Cd", false},
      {".tmp", false},
      {"", false},
      {".settings.json.0123456789abcdef.tmp", false},
      // Backups (support::backup_path), which a start puts back rather than removes.
      {".updater-preferences.json.backup", false},
      {".tmpAb.backup", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_preferences_temporary_name(c.name), c.recognised) << c.name;
  }
}

TEST(SerializePreferences, WritesTheCompactForm) {
  std::string out;
  serialize_preferences(sample(), out);
  // Fields come in a fixed order without whitespace. Each reverse solidus in the candidate is
  // doubled, so the two in the sample become four, and the largest u64 is written out in full
  // digits.
  EXPECT_EQ(out, R"({"schemaVersion":1,"channel":"preview","autoCheck":false,"autoDownload":true,)"
                 R"("snoozedCandidate":"[\"stable\",\"1.4.0\",\"windows-x86_64\",{\"signature\":)"
                 R"(\"a\\\\b\",\"url\":\"u\"}]","snoozedUntil":18446744073709551615,)"
                 R"("expectedVersion":"1.4.0"})");
}

}  // namespace
}  // namespace updater
