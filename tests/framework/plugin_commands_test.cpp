// Tests of the framework's own page commands: application facts, window queries, path strings,
// and the clear refusal of the framework commands this build does not carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using nlohmann::json;
using testing::rejected;
using testing::resolved;
using testing::start;

// Each test grants a list of framework commands to a simulated app, calls them by their full
// `plugin:` name and compares the whole answer, resolved value or rejection text, with the
// expected one. Most tests put their calls in a table of these rows, which runs top to bottom
// against a single running app. State that one row changes is therefore seen by the rows after it,
// and the window test relies on this. Because rejections are compared word for word, a changed
// error message fails here too.
struct Case {
  std::string command;
  json args;
  InvokeAnswer answer;
};

// The names passed here become the commands the context admits. A command left off the list is
// refused by the ACL before its own behaviour can be seen, so a test must list whatever it means
// to exercise.
testing::TestApp start_with(std::vector<std::string> commands) {
  return start(Builder(), testing::make_context(std::move(commands)));
}

// Rows run in order, and a mismatch doesn't stop the loop, so one run reports every wrong row.
void expect_answers(const testing::TestApp& test, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // A row's `{}` arguments are a null json, not an empty object, and print as `null` in the
    // failure text.
    EXPECT_EQ(test.call(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
  }
}

TEST(FrameworkCommands, AppQueriesAnswerTheContext) {
  auto test = start_with({"plugin:app|version", "plugin:app|name", "plugin:app|identifier",
                          "plugin:app|framework_version"});
  // The first three values must match what `make_context` sets up. The framework version is
  // compared with the constant, so raising it needs no change here.
  expect_answers(test, {
                           {"plugin:app|version", {}, resolved("1.2.3")},
                           {"plugin:app|name", {}, resolved("brambleton-test")},
                           {"plugin:app|identifier", {}, resolved("org.example.brambleton-test")},
                           {"plugin:app|framework_version", {}, resolved(std::string(kVersion))},
                       });
}

TEST(FrameworkCommands, PathHelpersWorkOnStrings) {
  auto test = start_with({"plugin:path|join", "plugin:path|basename", "plugin:path|dirname",
                          "plugin:path|extname", "plugin:path|normalize", "plugin:path|resolve",
                          "plugin:path|is_absolute"});
  // A relative `resolve` is completed with the process's working folder, so the expected text has
  // to be built at run time.
  const std::string cwd = std::filesystem::current_path().string();
  // Joining `/a`, `b`, `../c`, `d.txt` gives `/a/b/../c/d.txt`, which normalizes to `/a/c/d.txt`.
  // Empty parts drop out, a later absolute part discards what came before it, and an empty result
  // becomes `.`. A trailing slash doesn't count as a component, so `/a/b/` has basename `b` and
  // dirname `/a`. A leading dot starts a name, not an extension: `.txt` keeps its name even when
  // `.txt` is to be stripped, and `.hidden` has no extension. Argument errors name the command
  // without its `plugin:path|` prefix.
  expect_answers(
      test,
      {
          {"plugin:path|join", {{"paths", {"/a", "b", "../c", "d.txt"}}}, resolved("/a/c/d.txt")},
          {"plugin:path|join", {{"paths", {"a", "", "b/"}}}, resolved("a/b")},
          {"plugin:path|join", {{"paths", {"a", "/abs"}}}, resolved("/abs")},
          {"plugin:path|join", {{"paths", json::array()}}, resolved(".")},
          {"plugin:path|normalize", {{"path", "/a/./b/../c/"}}, resolved("/a/c")},
          {"plugin:path|normalize", {{"path", "a/.."}}, resolved(".")},
          {"plugin:path|normalize", {{"path", ""}}, resolved(".")},
          {"plugin:path|resolve", {{"paths", {"x", "y"}}}, resolved(cwd + "/x/y")},
          {"plugin:path|resolve", {{"paths", {"/r", "s"}}}, resolved("/r/s")},
          {"plugin:path|basename", {{"path", "/a/b/report.txt"}}, resolved("report.txt")},
          {"plugin:path|basename", {{"path", "/a/b/"}}, resolved("b")},
          {"plugin:path|basename",
           {{"path", "/a/report.txt"}, {"ext", ".txt"}},
           resolved("report")},
          {"plugin:path|basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}, resolved(".txt")},
          {"plugin:path|basename", {{"path", "/"}}, rejected("path `/` has no last component")},
          {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, resolved("/a/b")},
          {"plugin:path|dirname", {{"path", "/a/b/"}}, resolved("/a")},
          {"plugin:path|dirname", {{"path", "/"}}, rejected("path `/` has no parent folder")},
          {"plugin:path|extname", {{"path", "/a/archive.tar.gz"}}, resolved("gz")},
          {"plugin:path|extname",
           {{"path", "/a/README"}},
           rejected("path `/a/README` has no extension")},
          {"plugin:path|extname",
           {{"path", "/a/.hidden"}},
           rejected("path `/a/.hidden` has no extension")},
          {"plugin:path|is_absolute", {{"path", "/a"}}, resolved(true)},
          {"plugin:path|is_absolute", {{"path", "a/b"}}, resolved(false)},
          {"plugin:path|basename", json::object(),
           rejected("invalid args `path` for command `basename`: command basename missing "
                    "required key path")},
          {"plugin:path|join",
           {{"paths", "a"}},
           rejected("invalid args `paths` for command `join`: expected a list")},
          {"plugin:path|join",
           {{"paths", {"a", 1}}},
           rejected("invalid args `paths` for command `join`: expected a list of strings")},
          {"plugin:path|is_absolute",
           {{"path", 5}},
           rejected("invalid args `path` for command `is_absolute`: expected a string")},
      });
}

TEST(FrameworkCommands, ArgumentsMustBeAJsonObject) {
  auto test = start_with({"plugin:path|basename"});
  // The body is raw bytes instead of json. It has no keys to look up, so the answer is the same as
  // for an object that lacks `path`.
  EXPECT_EQ(test.call("plugin:path|basename", std::vector<std::uint8_t>{1, 2}),
            rejected("invalid args `path` for command `basename`: command basename missing "
                     "required key path"));
}

TEST(FrameworkCommands, WindowQueriesAnswerTheWindowsState) {
  const std::vector<std::string> queries = {"title",
                                            "inner_size",
                                            "outer_size",
                                            "inner_position",
                                            "outer_position",
                                            "scale_factor",
                                            "current_monitor",
                                            "primary_monitor",
                                            "available_monitors",
                                            "is_maximized",
                                            "is_minimized",
                                            "is_visible",
                                            "is_focused",
                                            "internal_toggle_maximize"};
  std::vector<std::string> granted;
  // The context admits full command names, so each bare query needs the plugin prefix.
  for (const auto& q : queries) granted.push_back("plugin:window|" + q);
  Context context = testing::make_context(granted);
  // Four different values, so that a swapped width and height or x and y can't pass unnoticed.
  // They must be set before the context is moved into `start`.
  context.config.windows[0].width = 1000;
  context.config.windows[0].height = 700;
  context.config.windows[0].x = 10;
  context.config.windows[0].y = 20;
  auto test = start(Builder(), std::move(context));
  // The work area is 40 shorter than the screen (1040 against 1080), which lets the maximized size
  // below show which of the two the window fills.
  const json monitor = {
      {"name", "headless-0"},
      {"position", {{"x", 0}, {"y", 0}}},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"workArea",
       {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
      {"scaleFactor", 1.0}};
  // The order of the rows matters. The first toggle maximizes the window, so `outer_size` goes
  // from 1000x700 to the work area's 1920x1040; the second restores it, and the position is 10, 20
  // again. The last row uses a granted command, so its rejection comes from the unknown label and
  // not from the ACL.
  expect_answers(
      test, {
                {"plugin:window|title", {}, resolved("Brambleton")},
                {"plugin:window|inner_size", {}, resolved({{"width", 1000}, {"height", 700}})},
                {"plugin:window|outer_size", {}, resolved({{"width", 1000}, {"height", 700}})},
                {"plugin:window|inner_position", {}, resolved({{"x", 10}, {"y", 20}})},
                {"plugin:window|outer_position", {}, resolved({{"x", 10}, {"y", 20}})},
                {"plugin:window|scale_factor", {}, resolved(1.0)},
                {"plugin:window|current_monitor", {}, resolved(monitor)},
                {"plugin:window|primary_monitor", {}, resolved(monitor)},
                {"plugin:window|available_monitors", {}, resolved(json::array({monitor}))},
                {"plugin:window|is_maximized", {}, resolved(false)},
                {"plugin:window|is_minimized", {}, resolved(false)},
                {"plugin:window|is_visible", {}, resolved(true)},
                {"plugin:window|is_focused", {}, resolved(true)},
                {"plugin:window|internal_toggle_maximize", {}, resolved(nullptr)},
                {"plugin:window|is_maximized", {}, resolved(true)},
                {"plugin:window|outer_size", {}, resolved({{"width", 1920}, {"height", 1040}})},
                {"plugin:window|internal_toggle_maximize", {}, resolved(nullptr)},
                {"plugin:window|is_maximized", {}, resolved(false)},
                {"plugin:window|outer_position", {}, resolved({{"x", 10}, {"y", 20}})},
                {"plugin:window|title", {{"label", "nowhere"}}, rejected("window not found")},
            });
}

TEST(FrameworkCommands, WindowQueryFailuresAnswerTheBackendsText) {
  auto test = start_with({"plugin:window|is_visible"});
  // The call below gives no label and still meets the fault set for `main`. The backend's text
  // must reach the page unchanged.
  test.sim.inject_fault("is_visible", "main", "display went away");
  EXPECT_EQ(test.call("plugin:window|is_visible"), rejected("display went away"));
}

TEST(FrameworkCommands, OtherAdmittedFrameworkCommandsAreNotSupported) {
  // These five are granted so that they get past the ACL and reach the "not supported" answer,
  // even the bare `plugin:`. `plugin:shell|open` is left out on purpose: its different rejection
  // shows that the ACL is consulted first.
  auto test = start_with({"plugin:dialog|open", "plugin:app|hide", "plugin:window|set_title",
                          "plugin:event|nope", "plugin:"});
  expect_answers(
      test,
      {
          {"plugin:dialog|open", {}, rejected("plugin:dialog|open is not supported by this build")},
          {"plugin:app|hide", {}, rejected("plugin:app|hide is not supported by this build")},
          {"plugin:window|set_title",
           {{"value", "x"}},
           rejected("plugin:window|set_title is not supported by this build")},
          {"plugin:event|nope", {}, rejected("plugin:event|nope is not supported by this build")},
          {"plugin:", {}, rejected("plugin: is not supported by this build")},
          {"plugin:shell|open", {}, rejected("Command plugin:shell|open not allowed by ACL")},
      });
}

}  // namespace
}  // namespace framework
