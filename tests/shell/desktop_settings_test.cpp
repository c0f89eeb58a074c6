// Desktop settings: which files the reader accepts, the exact bytes the writer produces, the
// atomic save, and the autostart commands end to end, with real files in a temporary folder.
#include "shell/desktop_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "page_calls/access.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/headless_app.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using fixtures::Answer;
using fixtures::HeadlessApp;
using fixtures::rejected;
using fixtures::TempDir;
using nlohmann::json;

// A dashboard page that passes the strict caller check of the autostart commands. The tests of
// refusals use a sign-in page instead.
constexpr std::string_view kDashboard = "https://app.example.test/dashboard/settings";
// The exact text for default settings: two-space indent, autostart first, an unset locale written
// as null instead of left out, and no line break at the end.
constexpr std::string_view kDefaultBytes =
    "{\n  \"autostartRequested\": false,\n  \"trayLocale\": null\n}";

using fixtures::read_file;
using fixtures::write_file;

// Wraps a given number of nested arrays in an otherwise valid object, so depth alone decides
// whether it is read. A depth of 2 gives {"autostartRequested":true,"x":[[]]}. The arrays sit
// under an unknown key, which shows that skipped values count towards the limit as well.
std::string nested(int depth) {
  return R"({"autostartRequested":true,"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']') + "}";
}

// Shorthand for expected values. Without a locale the field is empty, so settings(false) also
// stands for the defaults in the setup cases below.
DesktopSettings settings(bool autostart, std::optional<std::string> locale = std::nullopt) {
  return DesktopSettings{.autostart_requested = autostart, .tray_locale = std::move(locale)};
}

// --- Reading -------------------------------------------------------------------------------------

TEST(DesktopSettingsFile, ReadsTheObjectAndArrayFormsAndRefusesAnythingElse) {
  // The name goes into the failure trace, because many of the inputs differ by a single character
  // or hold bytes that do not print.
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<DesktopSettings> expected;  // nothing: unreadable
  };
  // The NUL case passes its length explicitly, as a plain string constructor would stop at the NUL
  // and test a valid document: the object is 27 bytes and the NUL makes 28. Repeated keys are
  // refused even when the reader would otherwise skip them, and the array form needs exactly two
  // elements, whereas the object form may leave out the locale.
  const Case cases[] = {
      {"written form", std::string(kDefaultBytes), settings(false)},
      {"only the required key", R"({"autostartRequested":true})", settings(true)},
      {"locale", R"({"trayLocale":"zh-CN","autostartRequested":true})", settings(true, "zh-CN")},
      {"any locale text is kept", R"({"autostartRequested":false,"trayLocale":" zh-tw "})",
       settings(false, " zh-tw ")},
      {"null locale", R"({"autostartRequested":true,"trayLocale":null})", settings(true)},
      {"unknown keys skipped", R"({"autostartRequested":true,"trayLocale":"fr","x":[1,{"y":2}]})",
       settings(true, "fr")},
      {"array form", R"([true,"zh-TW"])", settings(true, "zh-TW")},
      {"array form with null", "[false,null]", settings(false)},
      {"JSON white space around", " \t\r\n{\"autostartRequested\":true}\n\r\t ", settings(true)},
      {"nesting within the limit", nested(10), settings(true)},
      {"empty", "", std::nullopt},
      {"blank", " \n\t", std::nullopt},
      {"truncated", R"({"autostartRequested":tr)", std::nullopt},
      {"truncated after the value", R"({"autostartRequested":true)", std::nullopt},
      {"not JSON", "autostartRequested=true", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"autostartRequested\":true}", std::nullopt},
      {"missing autostart", R"({"trayLocale":"zh-CN"})", std::nullopt},
      {"number for autostart", R"({"autostartRequested":1})", std::nullopt},
      {"string for autostart", R"({"autostartRequested":"true"})", std::nullopt},
      {"null autostart", R"({"autostartRequested":null})", std::nullopt},
      {"number for locale", R"({"autostartRequested":true,"trayLocale":5})", std::nullopt},
      {"object for locale", R"({"autostartRequested":true,"trayLocale":{}})", std::nullopt},
      {"repeated autostart", R"({"autostartRequested":false,"autostartRequested":true})",
       std::nullopt},
      {"repeated locale", R"({"autostartRequested":true,"trayLocale":"en","trayLocale":"fr"})",
       std::nullopt},
      {"repeated unknown key", R"({"autostartRequested":true,"x":1,"x":2})", std::nullopt},
      {"array of one", "[true]", std::nullopt},
      {"array of three", R"([true,"en",1])", std::nullopt},
      {"array with a number", R"([1,"en"])", std::nullopt},
      {"array with a number locale", "[true,5]", std::nullopt},
      {"a bare boolean", "true", std::nullopt},
      {"null", "null", std::nullopt},
      {"trailing text", R"({"autostartRequested":true} x)", std::nullopt},
      {"two documents", R"({"autostartRequested":true}{"autostartRequested":true})", std::nullopt},
      {"form feed is no JSON white space", "\f{\"autostartRequested\":true}", std::nullopt},
      {"comment", "{\"autostartRequested\":true}//x", std::nullopt},
      {"ill-formed UTF-8", "{\"autostartRequested\":true,\"trayLocale\":\"\xC0\xAF\"}",
       std::nullopt},
      {"NUL after the value", std::string("{\"autostartRequested\":true}\0", 28), std::nullopt},
      {"nesting past the limit", nested(200), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the optional itself, so a refusal cannot pass for a file that holds the default
    // values.
    EXPECT_EQ(parse_desktop_settings(c.bytes), c.expected);
  }
}

// The loader reports no error: whatever goes wrong, the caller gets the defaults. The checks after
// each load make sure that reading neither creates, replaces nor repairs what is at the path.
TEST(DesktopSettingsFile, AnythingButAReadableRegularFileGivesTheDefaultsAndIsLeftAlone) {
  TempDir dir;
  const fs::path valid = dir.path() / "valid.json";
  write_file(valid, R"({"autostartRequested":true,"trayLocale":"zh-TW"})");
  // The good file is read first, with values that differ from the defaults. Without this a loader
  // that always answered the defaults would pass everything below.
  EXPECT_EQ(load_desktop_settings(valid), settings(true, "zh-TW"));

  const fs::path missing = dir.path() / "missing.json";
  EXPECT_EQ(load_desktop_settings(missing), DesktopSettings{});
  // Loading a missing file must not create it; the first save does that.
  EXPECT_FALSE(fs::exists(missing));

  // The path runs through a regular file, so the lookup fails at the parent and not at the last
  // name.
  const fs::path below_a_file = valid / "desktop-settings.json";
  EXPECT_EQ(load_desktop_settings(below_a_file), DesktopSettings{});

  const fs::path folder = dir.path() / "folder.json";
  fs::create_directory(folder);
  EXPECT_EQ(load_desktop_settings(folder), DesktopSettings{});
  EXPECT_TRUE(fs::is_directory(folder));

  const fs::path invalid = dir.path() / "invalid.json";
  // Behind the byte-order mark stands a wish for autostart, so getting the defaults shows that the
  // text was refused as a whole.
  const std::string damaged = "\xEF\xBB\xBF{\"autostartRequested\":true}";
  write_file(invalid, damaged);
  EXPECT_EQ(load_desktop_settings(invalid), DesktopSettings{});
  // The damaged bytes stay as they were, so a user's file is not lost just because it could not be
  // read.
  EXPECT_EQ(read_file(invalid), damaged);
  // The good file was also the parent in the path through a file, and it has to come out
  // unchanged.
  EXPECT_EQ(read_file(valid), R"({"autostartRequested":true,"trayLocale":"zh-TW"})");
}

// --- Writing -------------------------------------------------------------------------------------

TEST(DesktopSettingsFile, WritesTheExactBytes) {
  struct Case {
    DesktopSettings settings;
    std::string bytes;
  };
  const Case cases[] = {
      {settings(false), std::string(kDefaultBytes)},
      {settings(true, "zh-CN"),
       "{\n  \"autostartRequested\": true,\n  \"trayLocale\": \"zh-CN\"\n}"},
      // Only the quote, the backslash and control characters are escaped; the rest is raw UTF-8.
      {settings(false, std::string("q\"b\\n\nt\tc\x01u\x1f"
                                   "d\x7f"
                                   "\xC3\xA9\xE2\x80\xA8/")),
       "{\n  \"autostartRequested\": false,\n  \"trayLocale\": "
       "\"q\\\"b\\\\n\\nt\\tc\\u0001u\\u001fd\x7f\xC3\xA9\xE2\x80\xA8/\"\n}"},
  };
  for (const auto& c : cases) {
    auto bytes = serialize_desktop_settings(c.settings);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.bytes);
    // Reading the bytes back has to give the same settings, which ties the writer's escaping to
    // the reader.
    EXPECT_EQ(parse_desktop_settings(*bytes), c.settings);
  }
  // 0xFF cannot occur in UTF-8. The writer reports an error and does not put a replacement
  // character in its place.
  EXPECT_FALSE(serialize_desktop_settings(settings(false, "\xFF")).has_value());
}

// Covers a first save, a save over an existing file and a save while the old file has a second
// name.
TEST(DesktopSettingsFile, SavesByReplacingTheFileAndCreatingItsFolders) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "desktop-settings.json";
  // Neither "a" nor "b" exists yet, so this save has to create both levels.
  ASSERT_TRUE(save_desktop_settings(path, settings(true, "fr")).has_value());
  EXPECT_EQ(read_file(path), "{\n  \"autostartRequested\": true,\n  \"trayLocale\": \"fr\"\n}");
  ASSERT_TRUE(save_desktop_settings(path, settings(false)).has_value());
  EXPECT_EQ(read_file(path), kDefaultBytes);
  // Nothing but the file is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  // Replaced, never rewritten in place: another name for the old file still holds the old bytes
  // whole, as a reader in the middle of a save (or the disk after a crash) would.
  const fs::path old_name = dir.path() / "old";
  // Both names now refer to the same file. A save that wrote in place would change what is read
  // through either name; a replacement moves only the settings path to a new file.
  fs::create_hard_link(path, old_name);
  ASSERT_TRUE(save_desktop_settings(path, settings(true, "zh-CN")).has_value());
  EXPECT_EQ(read_file(old_name), kDefaultBytes);
  EXPECT_EQ(read_file(path), "{\n  \"autostartRequested\": true,\n  \"trayLocale\": \"zh-CN\"\n}");
}

// Here the error text only has to be non-empty, since its wording depends on the system.
TEST(DesktopSettingsFile, SaveFailuresAnswerATextAndKeepTheOldFile) {
  TempDir dir;
  // A file where the folder should be.
  write_file(dir.path() / "blocked", "x");
  // The parent of the target is a regular file, so its folders cannot be created.
  auto blocked =
      save_desktop_settings(dir.path() / "blocked" / "desktop-settings.json", settings(true));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_FALSE(blocked.error().empty());

  // A folder where the file should be.
  fs::create_directories(dir.path() / "taken" / "desktop-settings.json");
  // A folder holds the target's name, so the new file cannot take its place, and the folder must
  // survive the attempt.
  auto taken =
      save_desktop_settings(dir.path() / "taken" / "desktop-settings.json", settings(true));
  ASSERT_FALSE(taken.has_value());
  EXPECT_FALSE(taken.error().empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "desktop-settings.json"));

  // The old content survives a failed write, whole (writing a locale that is not UTF-8 fails).
  const fs::path path = dir.path() / "desktop-settings.json";
  write_file(path, kDefaultBytes);
  // The serializer refuses this locale, as shown above, and the failure must reach the caller with
  // the file on disk still complete.
  EXPECT_FALSE(save_desktop_settings(path, settings(true, "\xFF")).has_value());
  EXPECT_EQ(read_file(path), kDefaultBytes);
}

// Asks for the path twice: from an application with a usable data folder, and from one whose
// identifier cannot name a folder. The second has to answer an error, not a path made from "..".
TEST(DesktopSettingsFile, PathIsInThePerUserFolderOrUnknown) {
  HeadlessApp app;
  EXPECT_EQ(desktop_settings_path(app.app()), app.data_dir() / "desktop-settings.json");

  // Built by hand instead of through the fixture, because this case needs an identifier of its
  // own.
  framework::headless::Simulator sim;
  framework::Context context;
  context.config.identifier = "..";  // names no folder of its own
  auto built = framework::Builder().build(std::move(context), sim.backend());
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(desktop_settings_path((*built)->handle()),
            page_calls::CommandResult<fs::path>(std::unexpected(std::string("unknown path"))));
}

// --- The input reader
// ------------------------------------------------------------------------------

TEST(SetAutostartInputReader, ReadsTheObjectAndTheOneElementArray) {
  struct Case {
    json value;
    page_calls::CommandResult<bool> expected;
  };
  // Builds the failing result, so that each row below states either a plain boolean or fails with
  // a text.
  const auto fails = [](std::string text) {
    return page_calls::CommandResult<bool>(std::unexpected(text));
  };
  // Keys are matched by exact case. The object form ignores extra keys, but the array form refuses
  // extra elements. Elements are read before the length is judged: ["x",false] is wrong in both
  // ways and answers the type error, while [true,false] gets as far as the length error.
  const Case cases[] = {
      {{{"enabled", true}}, true},
      {{{"enabled", false}, {"other", "ignored"}}, false},
      {json::array({true}), true},
      {json::object(), fails("missing field `enabled`")},
      {{{"Enabled", true}}, fails("missing field `enabled`")},
      {{{"enabled", "yes"}}, fails("invalid type: string \"yes\", expected a boolean")},
      {{{"enabled", nullptr}}, fails("invalid type: null, expected a boolean")},
      {{{"enabled", 1}}, fails("invalid type: integer `1`, expected a boolean")},
      {json::array(), fails("invalid length 0, expected struct SetAutostartInput with 1 element")},
      {json::array({true, false}), fails("invalid length 2, expected fewer elements in array")},
      {json::array({"x", false}), fails("invalid type: string \"x\", expected a boolean")},
      {true, fails("invalid type: boolean `true`, expected struct SetAutostartInput")},
      {nullptr, fails("invalid type: null, expected struct SetAutostartInput")},
      {"on", fails("invalid type: string \"on\", expected struct SetAutostartInput")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto read = read_set_autostart_input(c.value);
    // Tests whether a value is expected, not whether that value is true: the row that expects
    // false also takes this branch and is compared through the dereference.
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->enabled, *c.expected);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.expected.error());
    }
  }
}

// --- The commands, end to end
// ----------------------------------------------------------------------

class AutostartCommands : public ::testing::Test {
 protected:
  // The place where the application under test should keep its settings, worked out from the
  // fixture's folder and not through desktop_settings_path.
  fs::path settings_file(const HeadlessApp& app) const {
    return app.data_dir() / "desktop-settings.json";
  }
  // Returns the answer as raw JSON text, so a test can check key order and spacing that a parsed
  // value would hide. The main window must already show a page, since its page is dereferenced
  // without a check. EXPECT is used because ASSERT needs a function returning void; a missing
  // answer yields an empty text, and the caller's comparison then fails as well.
  static std::string wire(const HeadlessApp& app, std::string command, json args = json::object()) {
    auto answer = app.sim().invoke(*app.sim().page("main"), std::move(command), std::move(args));
    EXPECT_TRUE(answer.has_value());
    return answer ? answer->json : "";
  }
};

// Checks that asking for the state has no effect on disk.
TEST_F(AutostartCommands, WithoutAFileAnswerTheDefaultsAndWriteNothing) {
  HeadlessApp app;
  app.show("main", kDashboard);
  EXPECT_EQ(wire(app, "get_autostart"),
            R"({"enabled":false,"requested":false,"supported":false,"reason":")" +
                std::string(kAutostartNotBuiltInReason) + R"("})");
  EXPECT_FALSE(fs::exists(settings_file(app)));
  // The folder holds only what the update service wrote at its start.
  std::vector<std::string> names;
  // Lists whatever is in the folder, so a leftover temporary file or an early settings file would
  // be noticed. With a single expected name the order of the listing does not matter.
  for (const auto& entry : fs::directory_iterator(settings_file(app).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"updater-preferences.json"});
}

TEST_F(AutostartCommands, SetStoresTheWishAndSaysItIsNotRegistered) {
  HeadlessApp app;
  app.show("main", kDashboard);
  // The wish shows up in "requested" alone; "enabled" and "supported" stay false because nothing
  // was registered with the system.
  EXPECT_EQ(wire(app, "set_autostart", json{{"input", {{"enabled", true}}}}),
            R"({"enabled":false,"requested":true,"supported":false,"reason":")"
            R"(Autostart preference was saved, but OS registration is not active yet."})");
  // The first save writes both keys, with null for the locale that was never set.
  EXPECT_EQ(read_file(settings_file(app)),
            "{\n  \"autostartRequested\": true,\n  \"trayLocale\": null\n}");
  // Asks again through the read command, so the wish was kept and not merely echoed in the answer.
  EXPECT_EQ(app.call("main", "get_autostart").value["requested"], true);

  // The array form, and the same value again still rewrites the file.
  fs::remove(settings_file(app));
  // The wish in memory is already true and the file has just been removed, so the file can exist
  // afterwards only if an unchanged value is saved too.
  EXPECT_EQ(
      app.call("main", "set_autostart", json{{"input", json::array({true})}}).value["requested"],
      true);
  EXPECT_TRUE(fs::exists(settings_file(app)));
}

// A change of autostart rewrites the whole file from the two settings held in memory. The locale
// therefore has to be loaded and carried along, and the unknown key "x" is lost.
TEST_F(AutostartCommands, KeepTheStoredLocaleAndDropUnknownKeys) {
  HeadlessApp app(std::string(fixtures::kTestOrigin), [](const fs::path& folder) {
    // The callback gets the data folder and puts the file there before setup loads it.
    write_file(folder / "desktop-settings.json",
               R"({"autostartRequested":true,"trayLocale":"fr","x":[1,{"y":2}]})");
  });
  app.show("main", kDashboard);
  EXPECT_EQ(app.call("main", "get_autostart").value["requested"], true);
  EXPECT_TRUE(app.call("main", "set_autostart", json{{"input", {{"enabled", false}}}}).resolved);
  // Only the autostart value changed: "fr" is written back although the call never mentioned a
  // locale.
  EXPECT_EQ(read_file(settings_file(app)),
            "{\n  \"autostartRequested\": false,\n  \"trayLocale\": \"fr\"\n}");
}

// Looks at the registered state directly instead of through a command, because the answer of
// get_autostart does not show the locale.
TEST_F(AutostartCommands, SetupRegistersTheSettingsExactlyAsLoaded) {
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // nothing: no file
    DesktopSettings expected;
  };
  // "zh-tw" must not be tidied to "zh-TW" on the way in. The row with a locale but no autostart
  // gives full defaults: nothing is salvaged from a file that was refused.
  const Case cases[] = {
      {"no file", std::nullopt, settings(false)},
      {"lower-case locale kept", R"({"autostartRequested":true,"trayLocale":"zh-tw"})",
       settings(true, "zh-tw")},
      {"locale without autostart is unreadable", R"({"trayLocale":"zh-CN"})", settings(false)},
      {"wrong type", R"({"autostartRequested":1})", settings(false)},
      {"byte-order mark", "\xEF\xBB\xBF{\"autostartRequested\":true}", settings(false)},
      {"array form", R"([true,"zh-TW"])", settings(true, "zh-TW")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessApp app(std::string(fixtures::kTestOrigin), [&](const fs::path& folder) {
      // With no bytes given the folder is left without a settings file, which is the state of a
      // first start.
      if (c.bytes) write_file(folder / "desktop-settings.json", *c.bytes);
    });
    ASSERT_TRUE(app.setup_result().has_value());
    // A null pointer would mean that setup registered no settings state.
    auto* state = app.app().try_state<DesktopSettingsState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->file_path, settings_file(app));
    EXPECT_EQ(*state->settings.lock(), c.expected);
    // Setup never writes the file.
    if (c.bytes) {
      // Holds for the refused contents too: falling back to the defaults does not overwrite the
      // file with them.
      EXPECT_EQ(read_file(settings_file(app)), *c.bytes);
    } else {
      EXPECT_FALSE(fs::exists(settings_file(app)));
    }
  }
}

TEST_F(AutostartCommands, SetupStartsWhenTheFileCannotBeRead) {
  // A folder in the file's place (links and FIFOs: desktop_settings_posix_test).
  HeadlessApp app(std::string(fixtures::kTestOrigin), [](const fs::path& folder) {
    // The folder carries the settings file's own name, so the loader finds something at the path
    // that it cannot read as a file.
    fs::create_directories(folder / "desktop-settings.json");
  });
  ASSERT_TRUE(app.setup_result().has_value());
  app.show("main", kDashboard);
  // The command still works after the fallback and answers the default wish.
  EXPECT_EQ(app.call("main", "get_autostart").value["requested"], false);
}

// Shows the order of the two steps by breaking both at once. The sign-in page fails the caller
// check, so a call with good input is denied, while a call with bad input from the same page
// answers the input's error.
TEST_F(AutostartCommands, UseTheStrictCheckAfterReadingTheInput) {
  HeadlessApp app;
  app.show("main", "https://app.example.test/auth");
  const std::string denied(page_calls::kDesktopAccessDenied);
  EXPECT_EQ(app.call("main", "get_autostart"), rejected(denied));
  EXPECT_EQ(app.call("main", "set_autostart", json{{"input", {{"enabled", true}}}}),
            rejected(denied));

  // Common start of the input errors. What follows comes either from looking up the key or from
  // the input reader tested above.
  const std::string prefix = "invalid args `input` for command `set_autostart`: ";
  struct Case {
    framework::InvokeBody body;
    std::string answer;
  };
  const Case cases[] = {
      {json::object(), prefix + "command set_autostart missing required key input"},
      {json{{"input", json::array({true, false})}},
       prefix + "invalid length 2, expected fewer elements in array"},
      {json{{"input", json::object()}}, prefix + "missing field `enabled`"},
      {json{{"input", {{"enabled", "yes"}}}},
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {std::vector<std::uint8_t>{1, 2},
       prefix + "command set_autostart expected a value for key input but the IPC call used a "
                "bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(app.call("main", "set_autostart", c.body), rejected(c.answer));
  }
  // Neither the denied calls nor the malformed ones may have saved anything.
  EXPECT_FALSE(fs::exists(settings_file(app)));

  // get_autostart reads no page key: any arguments pass to the check.
  EXPECT_EQ(app.call("main", "get_autostart", std::vector<std::uint8_t>{1}), rejected(denied));
  // The same bytes payload that was denied a moment ago now resolves, so the page alone made the
  // difference.
  app.show("main", "https://app.example.test/dashboard");
  EXPECT_TRUE(app.call("main", "get_autostart", std::vector<std::uint8_t>{1}).resolved);
}

// The wish is stored in memory even though the save fails, and it is not rolled back. The page
// gets an error and yet later reads the new value.
TEST_F(AutostartCommands, AFailedSaveIsRejectedAndMemoryKeepsTheWish) {
  HeadlessApp app;
  app.show("main", kDashboard);
  // A regular file where the program's folder should be (in place of the one setup made).
  fs::remove_all(app.data_dir());
  // With a regular file at the folder's path, the save can neither create the folder nor write
  // below it.
  write_file(app.data_dir(), "not a folder");
  const auto answer = app.call("main", "set_autostart", json{{"input", {{"enabled", true}}}});
  EXPECT_FALSE(answer.resolved) << answer;
  EXPECT_EQ(app.call("main", "get_autostart").value["requested"], true);
}

// Both commands need the settings lock. Once it is poisoned they must answer a fixed text instead
// of using the value behind it.
TEST_F(AutostartCommands, APoisonedLockAnswersAndChangesNothing) {
  HeadlessApp app;
  app.show("main", kDashboard);
  auto* state = app.app().try_state<DesktopSettingsState>();
  ASSERT_NE(state, nullptr);
  // Done after the page is shown and setup has finished, so only the two commands meet the broken
  // lock.
  state->settings.poison();
  const auto failed = rejected(kSettingsLockFailed);
  EXPECT_EQ(app.call("main", "get_autostart"), failed);
  EXPECT_EQ(app.call("main", "set_autostart", json{{"input", {{"enabled", true}}}}), failed);
  // The set command gives up at the lock, before any save.
  EXPECT_FALSE(fs::exists(settings_file(app)));
}

}  // namespace
}  // namespace shell
