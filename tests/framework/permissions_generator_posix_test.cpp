// The build's permission generator run as a process over copies of the real permission data, each
// spoiled in one way: it must refuse, naming the file and the identifier at fault. POSIX systems
// only: the generator is a program of the build machine, which a Windows test cannot start.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "tests/fixtures/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Paths relative to the root of the copied tree. They serve both to open the files and as the
// generator's arguments, which is why the expected messages can repeat them word for word.
constexpr std::string_view kRuntime = "config/permissions/runtime-capabilities.json";
constexpr std::string_view kAppCommands = "config/permissions/app_commands.json";
constexpr std::string_view kMainLocal = "config/permissions/compiled/main-local-pages.json";
constexpr std::string_view kHubLocal = "config/permissions/compiled/hub-local-pages.json";

struct Outcome {
  // Stays -1 when the process could not be started or did not exit by itself, which neither the
  // expected 0 nor the expected 1 can be confused with.
  int exit_code = -1;
  std::string output;  // standard output and error
};

// One private copy of the permission data together with the means to spoil it and to run the
// generator over it. The runs take place inside the copy, so out.hpp and out.cpp land there too;
// app() and framework() both write out.cpp, and the later run replaces the earlier one's.
class GeneratorData {
 public:
  GeneratorData() {
    const fs::path source = BRAMBLETON_SOURCE_DIR;
    for (std::string_view folder : {"config/permissions", "framework/manifests"}) {
      // The nested folders must exist first, as fs::copy creates no missing parents; into an
      // existing folder it copies the contents.
      fs::create_directories(dir_.path() / folder);
      fs::copy(source / folder, dir_.path() / folder, fs::copy_options::recursive);
    }
  }

  fs::path path(std::string_view relative) const { return dir_.path() / relative; }

  // Gives an empty string for a file that cannot be opened, so a missing output shows up as a
  // failed search in the text.
  std::string read(std::string_view relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(std::string_view relative, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // generator starts.
    std::ofstream(path(relative), std::ios::binary | std::ios::trunc) << text;
  }
  // Parses, changes and rewrites one file. The ordered JSON type keeps the members in their order,
  // so apart from white space only the callback's change reaches the generator.
  void edit(std::string_view relative, const std::function<void(ordered_json&)>& change) const {
    auto json = ordered_json::parse(read(relative));
    change(json);
    write(relative, json.dump(2));
  }

  Outcome app() const {
    // The compiled capabilities and the manifests are listed from the copied folders, so a newly
    // added data file takes part without a change here. They are passed as relative paths, which
    // keeps the temporary folder's name out of the messages.
    std::string command = "--app-commands " + std::string(kAppCommands) + " --runtime " +
                          std::string(kRuntime) + " --compiled";
    for (const auto& entry : fs::directory_iterator(path("config/permissions/compiled"))) {
      command += " config/permissions/compiled/" + entry.path().filename().string();
    }
    return run("app out.hpp out.cpp " + command + " --manifests" + manifests());
  }
  // This mode takes one output and the manifests alone; no application data is involved.
  Outcome framework() const { return run("framework out.cpp" + manifests()); }

 private:
  std::string manifests() const {
    std::string list;
    for (const auto& entry : fs::directory_iterator(path("framework/manifests"))) {
      // The leading space lets both callers append the list directly to an option or a file name.
      list += " framework/manifests/" + entry.path().filename().string();
    }
    return list;
  }
  Outcome run(const std::string& arguments) const {
    // The shell changes into the copy first, and `&&` keeps the generator from running elsewhere
    // if that fails. The quotes allow spaces in both paths, and `2>&1` puts error messages into
    // the one pipe that popen reads.
    const std::string command = "cd '" + dir_.path().string() + "' && '" +
                                std::string(BRAMBLETON_GEN_PERMISSIONS) + "' " + arguments +
                                " 2>&1";
    Outcome result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got = 0;
    // Reads until the end of the output before closing, so that a long message cannot leave the
    // generator stuck on a full pipe.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code; the code is only valid for a process that
    // exited normally.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  fixtures::TempDir dir_;
};

TEST(PermissionGenerator, CompilesTheShippedData) {
  GeneratorData data;
  const Outcome app = data.app();
  ASSERT_EQ(app.exit_code, 0) << app.output;
  // Success has to be silent, on standard error as well, since the output holds both streams.
  EXPECT_EQ(app.output, "");
  const std::string header = data.read("out.hpp");
  EXPECT_NE(header.find("std::array<std::string_view, 27> kOwnCommands"), std::string::npos);
  EXPECT_NE(header.find("kRuntimeCapabilities"), std::string::npos);
  const std::string source = data.read("out.cpp");
  // desktop_info's two grants, the hub's before the main window's, each with its one window: the
  // rows' numbers lead to those strings in the text and the name pool.
  std::smatch grants;
  // Two adjacent rows, three number pairs in each: offset and length of the command, offset and
  // length of the capability, then first index and count of the windows. The lengths are fixed by
  // the strings: 12 for desktop_info, 15 for hub-local-pages, 16 for main-local-pages. Groups 1 to
  // 3 belong to the hub's row and 4 to 6 to the main window's.
  ASSERT_TRUE(
      std::regex_search(source, grants,
                        std::regex(R"(\n    \{\{(\d+), 12\}, \{(\d+), 15\}, \{(\d+), 1\}\},  )"
                                   R"(// desktop_info <- hub-local-pages\n)"
                                   R"(    \{\{(\d+), 12\}, \{(\d+), 16\}, \{(\d+), 1\}\},  )"
                                   R"(// desktop_info <- main-local-pages\n)")))
      << source;
  // Looks for the source line that holds the string as a literal with its offset in the comment
  // behind it, so a row's number is checked against the place it points to.
  auto in_text = [&](std::string_view text, const std::string& offset) {
    return source.find("    \"" + std::string(text) + "\"  // " + offset + "\n") !=
           std::string::npos;
  };
  EXPECT_TRUE(in_text("desktop_info", grants[1].str()));
  // Both rows point to the same copy of the command's name.
  EXPECT_EQ(grants[4].str(), grants[1].str());
  EXPECT_TRUE(in_text("hub-local-pages", grants[2].str()));
  EXPECT_TRUE(in_text("main-local-pages", grants[5].str()));
  // Groups 3 and 6 are indexes into the name pool, not text offsets. The pool row with that index
  // must carry the window's length, 3 for hub and 4 for main, and its own offset must lead on to
  // the name in the text.
  for (const auto& [range, window] : {std::pair{grants[3].str(), std::string("hub")},
                                      std::pair{grants[6].str(), std::string("main")}}) {
    std::smatch name;
    ASSERT_TRUE(
        std::regex_search(source, name,
                          std::regex("\n    /\\* " + range + " \\*/ \\{(\\d+), " +
                                     std::to_string(window.size()) + "\\},  // " + window + "\n")))
        << window;
    EXPECT_TRUE(in_text(window, name[1].str())) << window;
  }
  // The pattern above proves that two rows exist; counting the row comments proves that no third
  // grant stands elsewhere. Searching on from `at + 1` steps past the match just counted.
  std::size_t desktop_info_grants = 0;
  for (auto at = source.find("// desktop_info <- "); at != std::string::npos;
       at = source.find("// desktop_info <- ", at + 1)) {
    ++desktop_info_grants;
  }
  EXPECT_EQ(desktop_info_grants, 2u);
  // A command that has no permission must not appear in the generated tables at all.
  EXPECT_EQ(source.find("sync_tray_locale"), std::string::npos);

  // Run only after the application's source has been read, because this overwrites out.cpp.
  const Outcome framework = data.framework();
  ASSERT_EQ(framework.exit_code, 0) << framework.output;
  EXPECT_NE(data.read("out.cpp").find("ManifestMap builtin_manifests()"), std::string::npos);
}

// Each case spoils a fresh copy in one place and states the whole output expected, so an
// additional message or a different order of words fails as well.
TEST(PermissionGenerator, RefusesFaultyDataNamingTheFileAndTheIdentifier) {
  struct Case {
    std::string_view name;
    std::function<void(const GeneratorData&)> spoil;
    std::string message;
  };
  auto add_to = [](std::string_view key, std::string value) {
    // Key and value are captured by copy, because the returned function runs after add_to has
    // returned. It appends to an array at the top level of the file.
    return [key, value](ordered_json& json) { json[std::string(key)].push_back(value); };
  };
  const std::vector<Case> cases = {
      {"unknown own permission",
       [&](const GeneratorData& d) {
         d.edit(kRuntime, [](ordered_json& j) {
           j["capabilities"][1]["permissions"].push_back("allow-nope");
         });
       },
       "config/permissions/runtime-capabilities.json: `allow-nope`: unknown permission "
       "allow-nope for app manifest\n"},
      {"sync_tray_locale has no permission",
       [&](const GeneratorData& d) {
         d.edit(kRuntime, [](ordered_json& j) {
           j["capabilities"][0]["permissions"].push_back("allow-sync-tray-locale");
         });
       },
       "config/permissions/runtime-capabilities.json: `allow-sync-tray-locale`: unknown "
       "permission allow-sync-tray-locale for app manifest\n"},
      {"unknown manifest",
       [&](const GeneratorData& d) { d.edit(kMainLocal, add_to("permissions", "nosuch:allow-x")); },
       "config/permissions/compiled/main-local-pages.json: `nosuch:allow-x`: unknown manifest "
       "nosuch, expected one of __app-acl__, core, core:app, core:event, core:image, core:menu, "
       "core:path, core:resources, core:tray, core:webview, core:window, deep-link, dialog, "
       "opener, updater\n"},
      {"default set member names nothing",
       [&](const GeneratorData& d) {
         d.edit("framework/manifests/core-menu.json", add_to("default", "allow-missing"));
       },
       "framework/manifests/core-menu.json: `core:menu:default`: permission allow-missing of set "
       "default in core:menu is neither a permission nor a set\n"},
      {"set includes itself",
       [&](const GeneratorData& d) {
         // The loop runs through two manifests: core:event:default now includes core:default,
         // which already includes core:event:default.
         d.edit("framework/manifests/core-event.json", add_to("default", "core:default"));
       },
       "framework/manifests/core-event.json: `core:event:default`: set default in core:event "
       "includes itself\n"},
      {"command without permissions is no command",
       [&](const GeneratorData& d) {
         d.edit(kAppCommands, add_to("withoutPermissions", "no_such"));
       },
       "config/permissions/app_commands.json: `no_such`: is listed without permissions "
       "but is not a command\n"},
      {"command listed twice",
       [&](const GeneratorData& d) { d.edit(kAppCommands, add_to("commands", "desktop_info")); },
       "config/permissions/app_commands.json: `desktop_info`: is listed twice\n"},
      {"command name",
       [&](const GeneratorData& d) { d.edit(kAppCommands, add_to("commands", "Bad-Name")); },
       "config/permissions/app_commands.json: `Bad-Name`: is not a command name\n"},
      {"compiled grant not repeated at run time",
       [&](const GeneratorData& d) {
         // The compiled grant stays in the hub's file and only its run-time counterpart goes, so
         // the fault lies between two files that are each well formed.
         d.edit(kRuntime, [](ordered_json& j) {
           auto& permissions = j["capabilities"][1]["permissions"];
           permissions.erase(permissions.size() - 1);  // allow-hub-window-send
         });
       },
       "config/permissions/compiled/hub-local-pages.json: `allow-hub-window-send`: grants "
       "hub_window_send to hub, which no run-time capability for local pages repeats\n"},
      {"alias of a command the component lacks",
       [&](const GeneratorData& d) {
         d.edit("framework/manifests/dialog.json",
                [](ordered_json& j) { j["permissions"][0]["allow"].push_back("alert"); });
       },
       "framework/manifests/dialog.json: `allow-ask`: names `alert`, which is not a command of "
       "dialog\n"},
      {"two manifests, one key",
       [&](const GeneratorData& d) {
         d.edit("framework/manifests/updater.json", [](ordered_json& j) { j["key"] = "opener"; });
       },
       "framework/manifests/updater.json: `opener`: is defined by another manifest too\n"},
      {"capability identifier taken",
       [&](const GeneratorData& d) {
         // Capability identifiers are unique across the run-time file and the compiled ones, not
         // just within a file.
         d.edit(kRuntime,
                [](ordered_json& j) { j["capabilities"][3]["identifier"] = "main-local-pages"; });
       },
       "config/permissions/runtime-capabilities.json: `main-local-pages`: is the identifier of "
       "another capability\n"},
      {"capability without windows",
       [&](const GeneratorData& d) {
         d.edit(kHubLocal, [](ordered_json& j) { j["windows"] = ordered_json::array(); });
       },
       "config/permissions/compiled/hub-local-pages.json: `hub-local-pages`: applies to no "
       "window\n"},
      {"misspelt member",
       [&](const GeneratorData& d) {
         // The correct `permissions` member is still there; the unknown name alone is enough for a
         // refusal, so a typing error cannot pass unnoticed.
         d.edit(kHubLocal, [](ordered_json& j) { j["permisions"] = ordered_json::array(); });
       },
       "config/permissions/compiled/hub-local-pages.json: `hub-local-pages`: unknown member "
       "`permisions`\n"},
      {"repeated member",
       [&](const GeneratorData& d) {
         // Written as raw text, since a parsed JSON object cannot hold the same member twice. Byte
         // 24, counted from one, is the closing quote of the second "key": the first member with
         // its comma takes 18 bytes, a space follows, and the name fills bytes 20 to 24.
         d.write("framework/manifests/updater.json",
                 R"({"key": "updater", "key": "updater", "commands": []})");
       },
       "framework/manifests/updater.json: repeated member name at byte 24\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratorData data;
    c.spoil(data);
    const Outcome run = data.app();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, c.message);
    // A refusal must come before the source is written, or a build could go on with tables made
    // from faulty data.
    EXPECT_FALSE(fs::exists(data.path("out.cpp")));
  }
}

// The framework mode checks the manifests by itself: a member without a colon names an entry of
// the same manifest, so `default` inside core's default set is the set itself.
TEST(PermissionGenerator, RefusesFaultyFrameworkManifestsAlone) {
  GeneratorData data;
  data.edit("framework/manifests/core.json",
            [](ordered_json& j) { j["default"].push_back("default"); });
  const Outcome run = data.framework();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output,
            "framework/manifests/core.json: `core:default`: set default in core "
            "includes itself\n");
}

}  // namespace
