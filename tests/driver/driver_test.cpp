// Tests of the headless driver's protocol class: bad input of every kind is answered with one
// error line and leaves the driver working; the ops reach the real program; the ending rules hold.
#include "tools/driver/driver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/uuid.hpp"
#include "tests/fixtures/own_data_folder.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Name of the environment variable the program takes its web origin from. The fixture sets it, and
// the tests that change it through `setenv` or the driver's options read the effect in the main
// window's URL.
constexpr std::string_view kWebBaseUrlVariable = "NEXT_PUBLIC_WEB_BASE_URL";
constexpr std::string_view kOrigin = "https://app.example.test";
// Base of the program's identifier. The full identifier is this text, a dot and the suffix from
// the driver's options, which one of the tests below reads back through `plugin:app|identifier`.
constexpr std::string_view kIdentifier = "vorlane.brambleton";

// Parses one answer line. The `false` argument makes a bad parse return a discarded value instead
// of throwing, so the failure is reported together with the text. The newline check matters
// because the protocol is one JSON value per line: a raw line break inside an answer would split
// it for the reader.
Json parse_line(const std::string& line) {
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  Json value = Json::parse(line, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << line;
  return value;
}

// Gives each test a fresh driver with its own environment and folders. Members are built in
// declaration order and destroyed in reverse, and later ones read earlier ones, so `driver_` stays
// last: it is built when everything it needs exists, and is gone before the environment and
// folders are.
class DriverTest : public ::testing::Test {
 protected:
  // The one answer line to `line`, parsed; the driver must still be running after it.
  Json ask_line(std::string_view line) {
    // For requests that must not end the driver: exactly one line and no exit code. Requests that
    // do end it go through `ending` instead. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value, hence the separate guard for an empty reply before
    // `front()`.
    driver::Reply reply = driver_.handle(line);
    EXPECT_EQ(reply.lines.size(), 1U) << line;
    EXPECT_FALSE(reply.exit_code.has_value()) << line;
    if (reply.lines.empty()) return Json();
    return parse_line(reply.lines.front());
  }
  // `dump()` escapes line breaks inside strings, so a request built as Json is a single line. It
  // also cannot write ill-formed text, which is why the malformed-input test passes raw strings to
  // `ask_line`.
  Json ask(const Json& request) { return ask_line(request.dump()); }

  // The error text of a request that must fail.
  std::string error_of(const Json& request) {
    // The defaults are chosen to fail: without an `ok` member the value reads as true and the
    // check below reports it, and without an `error` member the placeholder text turns up in the
    // caller's comparison.
    Json answer = ask(request);
    EXPECT_EQ(answer.value("ok", true), false) << request.dump() << " -> " << answer.dump();
    return answer.value("error", std::string("<no error member>"));
  }

  // The answer of a page call that must reach the program.
  Json page_call(std::string_view command, Json args = Json::object()) {
    // Two results are nested here. The outer `ok` says the driver carried the call to the program,
    // and it is what this helper checks. The returned `answer` holds `resolved` and `value`, so a
    // command the program refuses still passes here and shows up as `resolved` false.
    Json answer = ask(
        {{"op", "invoke"}, {"window", "main"}, {"command", command}, {"args", std::move(args)}});
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    return answer.value("answer", Json());
  }

  // `options` for a driver whose program keeps its per-user folder out of the user's and other
  // tests' (tests/fixtures/own_data_folder.hpp).
  driver::Options own_folder(driver::Options options = {}) const {
    // Replaces any suffix the caller put in `options`; the other fields are kept. It reads
    // `own_data_folder_`, so it may be called from a member initializer only after that member has
    // been built.
    options.identifier_suffix = own_data_folder_.suffix();
    return options;
  }

  // Declared ahead of the driver so that the origin is in place when the program starts, whichever
  // op starts it.
  fixtures::ScopedEnv env_{kWebBaseUrlVariable, std::string(kOrigin)};
  // The program keeps its files (update preferences, logs) in a temporary folder, never the user's.
  fixtures::TempDir home_;
  // Built from `home_.path()`, so it must come after `home_`. The same `config` folder is handed
  // to `own_data_folder_` below; the two paths have to stay equal.
  fixtures::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};

 private:
  // Supplies the suffix that `own_folder` puts into the options. Private, so tests reach it
  // through `own_folder` and cannot start a driver on the bare identifier by way of this member.
  fixtures::OwnDataFolder own_data_folder_{kIdentifier, home_.path() / "config"};

 protected:
  // Building the driver does not start the program. It starts at `start` or at the first op that
  // needs it, so a test can still change the environment or plant faults first.
  driver::Driver driver_{own_folder()};
};

// --- Bad input ---------------------------------------------------------------------------------

TEST_F(DriverTest, EveryMalformedLineGetsOneErrorAnswerAndTheDriverGoesOn) {
  // Pairs a raw line with a part of the expected error text. The lines are strings rather than
  // Json values because most of them could not be produced by `dump()`.
  struct Case {
    std::string line;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "empty request line"},
      {"   \t", "empty request line"},
      {"\r", "empty request line"},
      {"{", "malformed JSON: not valid JSON"},
      {"nope", "malformed JSON: not valid JSON"},
      {R"({"op":"windows"} trailing)", "malformed JSON: not valid JSON"},
      {R"({"op":"windows",})", "malformed JSON: not valid JSON"},
      {R"({"op":"windows","op":"quit"})", "malformed JSON: repeated member name"},
      {"{\"op\":\"\xff\"}", "malformed JSON: ill-formed UTF-8"},
      {R"({"op":"\ud800"})", "malformed JSON: unpaired surrogate escape"},
      {std::string(5000, '[') + std::string(5000, ']'), "malformed JSON: nested too deeply"},
      {"[1,2]", "a request must be a JSON object"},
      {"42", "a request must be a JSON object"},
      {R"("quit")", "a request must be a JSON object"},
      {"{}", "missing `op`"},
      {R"({"op":7})", "`op` must be a string"},
      {R"({"op":null})", "`op` must be a string"},
      {R"({"op":"frobnicate"})", "unknown op `frobnicate`"},
      {R"({"op":"QUIT"})", "unknown op `QUIT`"},
  };
  for (const auto& c : cases) {
    Json answer = ask_line(c.line);
    EXPECT_EQ(answer.value("ok", true), false) << c.line;
    // The default of 0 tells a missing `id` from a null one: a line that could not be read must
    // still be answered with an explicit null.
    EXPECT_EQ(answer.value("id", Json(0)), Json(nullptr)) << c.line;
    EXPECT_THAT(answer.value("error", std::string()), HasSubstr(c.error)) << c.line;
  }
  // The same driver took every bad line above, so a correct answer here shows that none of them
  // damaged its state.
  EXPECT_EQ(ask({{"op", "windows"}})["windows"], Json::array({"main"}));
}

TEST_F(DriverTest, RefusesALineOverTheLimitButTakesOneAtTheLimit) {
  // `pad` is a member the op does not know, and it is ignored, so it can stretch a valid request
  // to any length. Head and tail take 23 and 2 bytes, which leaves the limit minus 25 for the
  // padding.
  const std::string head = R"({"op":"windows","pad":")";
  const std::string tail = "\"}";
  std::string at_limit =
      head + std::string(driver::kMaxRequestBytes - head.size() - tail.size(), 'a') + tail;
  // Guards the arithmetic above. If the line came out shorter, the test would still pass without
  // touching the boundary.
  ASSERT_EQ(at_limit.size(), driver::kMaxRequestBytes);
  EXPECT_EQ(ask_line(at_limit).value("ok", false), true);

  // Here the padding alone is as long as the limit, so the line is 25 bytes over it. It would be
  // valid JSON otherwise, so its length is the reason for the refusal.
  std::string over = head + std::string(driver::kMaxRequestBytes, 'a') + tail;
  Json answer = ask_line(over);
  EXPECT_EQ(answer.value("ok", true), false);
  EXPECT_THAT(answer.value("error", std::string()), HasSubstr("request line longer than"));
  EXPECT_EQ(ask({{"op", "windows"}}).value("ok", false), true);
}

TEST_F(DriverTest, EchoesAnyIdAndNullWhenThereIsNone) {
  // Integer, string, negative fraction, object and null: the id is handed back as it came, with no
  // demand on its type.
  for (const Json& id : {Json(1), Json("a-7"), Json(-2.5), Json({{"k", {1, 2}}}), Json(nullptr)}) {
    EXPECT_EQ(ask({{"id", id}, {"op", "windows"}}).value("id", Json("<none>")), id);
    EXPECT_EQ(ask({{"id", id}, {"op", "frobnicate"}}).value("id", Json("<none>")), id);
    EXPECT_EQ(ask({{"id", id}, {"op", "window"}}).value("id", Json("<none>")), id);
  }
  EXPECT_EQ(ask({{"op", "windows"}}).value("id", Json("<none>")), Json(nullptr));
}

TEST_F(DriverTest, MissingOrWrongMembersAreRefusedWithTheirName) {
  struct Case {
    Json request;
    std::string error;
  };
  // Braces follow the JSON library's rules: `{"x"}` as a value is the array `["x"]`, and `{0, -1}`
  // is an array whose item 1 is the bad one, since items count from 0. Rows that expect a
  // missing-member error supply the other members where order matters. The NUL row gives the
  // string length explicitly, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {{{"op", "invoke"}, {"command", "desktop_info"}}, "missing `window`"},
      {{{"op", "invoke"}, {"window", 1}, {"command", "x"}},
       "`window` must be a string, not integer `1`"},
      {{{"op", "invoke"}, {"window", "main"}}, "missing `command`"},
      {{{"op", "invoke"}, {"window", "main"}, {"command", {"x"}}}, "`command` must be a string"},
      {{{"op", "invoke"}, {"window", "main"}, {"command", "x"}, {"bytes", {256}}},
       "`bytes` item 0 must be a whole number from 0 to 255, not integer `256`"},
      {{{"op", "invoke"}, {"window", "main"}, {"command", "x"}, {"bytes", {0, -1}}},
       "`bytes` item 1 must be a whole number from 0 to 255"},
      {{{"op", "invoke"}, {"window", "main"}, {"command", "x"}, {"bytes", {1.5}}},
       "`bytes` item 0 must be a whole number from 0 to 255, not floating point"},
      {{{"op", "invoke"}, {"window", "main"}, {"command", "x"}, {"bytes", {"7"}}},
       "`bytes` item 0 must be a whole number"},
      {{{"op", "invoke"}, {"window", "main"}, {"command", "x"}, {"bytes", "abc"}},
       "`bytes` must be an array"},
      {{{"op", "invoke"}, {"window", "main"}, {"command", "x"}, {"bytes", {1}}, {"args", {}}},
       "give `args` or `bytes`, not both"},
      {{{"op", "invoke"}, {"window", "ghost"}, {"command", "desktop_info"}}, "window not found"},
      {{{"op", "load"}, {"window", "main"}}, "missing `url`"},
      {{{"op", "load"}, {"url", "https://app.example.test/"}}, "missing `window`"},
      {{{"op", "load"}, {"window", "main"}, {"url", "not a url"}}, "invalid URL `not a url`"},
      {{{"op", "load"}, {"window", "ghost"}, {"url", "https://app.example.test/"}},
       "window not found"},
      {{{"op", "events"}}, "missing `window`"},
      {{{"op", "events"}, {"window", "ghost"}}, "window not found"},
      {{{"op", "listen"}, {"window", "main"}}, "missing `event`"},
      {{{"op", "listen"}, {"window", "ghost"}, {"event", "e"}}, "window not found"},
      {{{"op", "window"}}, "missing `window`"},
      {{{"op", "window"}, {"window", "ghost"}}, "window not found"},
      {{{"op", "close"}, {"window", "ghost"}}, "window not found"},
      {{{"op", "menu"}}, "missing `id`"},
      {{{"op", "menu"}, {"id", 3}}, "`id` must be a string"},
      {{{"op", "menu"}, {"id", "item"}, {"menuId", 3}}, "`menuId` must be a string"},
      {{{"op", "tray"}}, "missing `kind`"},
      {{{"op", "tray"}, {"kind", "Wiggle"}},
       "`kind` must be one of Click, DoubleClick, Enter, Move, Leave"},
      {{{"op", "tray"}, {"kind", "Click"}, {"button", "Thumb"}}, "`button` must be one of"},
      {{{"op", "tray"}, {"kind", "Click"}, {"buttonState", 1}}, "`buttonState` must be one of"},
      {{{"op", "second-instance"}, {"args", "x"}}, "`args` must be an array"},
      {{{"op", "second-instance"}, {"args", {"a", 1}}}, "`args item 1` must be a string"},
      {{{"op", "second-instance"}, {"cwd", 5}}, "`cwd` must be a string"},
      {{{"op", "advance"}}, "missing `ms`"},
      {{{"op", "advance"}, {"ms", -1}}, "`ms` must be a number of milliseconds, 0 or more"},
      {{{"op", "advance"}, {"ms", "5"}}, "`ms` must be a number"},
      {{{"op", "advance"}, {"ms", 1e300}}, "ten years at most"},
      {{{"op", "fault"}, {"operation", "show"}, {"window", "main"}}, "missing `message`"},
      {{{"op", "fault"}, {"operation", "show"}, {"message", "m"}}, "missing `window`"},
      {{{"op", "setenv"}, {"value", "x"}}, "missing `name`"},
      {{{"op", "setenv"}, {"name", "X"}}, "missing `value`"},
      {{{"op", "setenv"}, {"name", ""}, {"value", "x"}}, "invalid environment variable name"},
      {{{"op", "setenv"}, {"name", "A=B"}, {"value", "x"}}, "invalid environment variable name"},
      {{{"op", "setenv"}, {"name", "A"}, {"value", 5}}, "`value` must be a string or null"},
      {{{"op", "setenv"}, {"name", "A"}, {"value", std::string("a\0b", 3)}}, "NUL character"},
  };
  // All rows run on one driver, so a refused request must not leave anything behind that changes
  // the answer to the next one.
  for (const auto& c : cases) {
    EXPECT_THAT(error_of(c.request), HasSubstr(c.error)) << c.request.dump();
  }
  EXPECT_EQ(ask({{"op", "windows"}})["windows"], Json::array({"main"}));
}

TEST(DriverReadLine, SplitsLinesAndCutsLongOnesAtTheirLimit) {
  // With a limit of 8 the input covers a line that fits, one of 20 characters, one ending in a
  // carriage return, an empty one, and a last one without a line break.
  std::istringstream in("short\n" + std::string(20, 'x') + "\nafter\r\n\nlast");
  std::string line;
  ASSERT_TRUE(driver::read_line(in, line, 8));
  EXPECT_EQ(line, "short");
  ASSERT_TRUE(driver::read_line(in, line, 8));
  EXPECT_EQ(line, std::string(8, 'x'));  // the rest of the long line is skipped, not a new line
  ASSERT_TRUE(driver::read_line(in, line, 8));
  // The carriage return is kept, since only the line feed ends a line. `handle` has to cope with
  // it, and the malformed-line test sends it a lone `\r`.
  EXPECT_EQ(line, "after\r");
  ASSERT_TRUE(driver::read_line(in, line, 8));
  // An empty line still returns true; false is kept for the end of the input. A caller that
  // stopped at empty text would miss the lines after it.
  EXPECT_EQ(line, "");
  ASSERT_TRUE(driver::read_line(in, line, 8));
  // Input that ends without a line break still yields its last line, and only the call after that
  // returns false.
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(driver::read_line(in, line, 8));
}

// --- The ops ---------------------------------------------------------------------------------

TEST_F(DriverTest, StartsOnceAndOpensTheMainWindowOnTheStartPage) {
  // Each default is the opposite of the expected value, so an answer without `alreadyRunning`
  // fails instead of passing by luck.
  EXPECT_EQ(ask({{"op", "start"}}).value("alreadyRunning", true), false);
  EXPECT_EQ(ask({{"op", "start"}}).value("alreadyRunning", false), true);

  Json window = ask({{"op", "window"}, {"window", "main"}})["window"];
  EXPECT_EQ(window["label"], "main");
  EXPECT_EQ(window["url"], "https://app.example.test/dashboard/chat");
  EXPECT_EQ(window["visible"], true);
  EXPECT_EQ(window["minimized"], false);
  for (const char* member : {"title", "maximized", "focused", "position", "size"}) {
    EXPECT_TRUE(window.contains(member)) << member;
  }
  // The parser stores a non-negative whole number as unsigned, so this rules out a negative,
  // fractional or textual width.
  EXPECT_TRUE(window["size"]["width"].is_number_unsigned());
  EXPECT_EQ(ask({{"op", "windows"}})["windows"], Json::array({"main"}));

  // Each entry is one line of text naming the operation, the window and its details, here `create
  // main` and the URL. Clearing empties the list but does not stop the program.
  Json calls = ask({{"op", "call-log"}})["calls"];
  EXPECT_THAT(calls.get<std::vector<std::string>>(),
              ::testing::Contains("create main https://app.example.test/dashboard/chat"));
  EXPECT_EQ(ask({{"op", "clear-call-log"}}).value("ok", false), true);
  EXPECT_EQ(ask({{"op", "call-log"}})["calls"], Json::array());
}

TEST_F(DriverTest, TheFirstOpThatNeedsTheProgramStartsIt) {
  // No `start` was sent, so the `window` request has to start the program itself before it can
  // answer. The `start` that follows confirms it by reporting that the program is already running.
  EXPECT_EQ(ask({{"op", "window"}, {"window", "main"}})["window"]["url"],
            "https://app.example.test/dashboard/chat");
  EXPECT_EQ(ask({{"op", "start"}}).value("alreadyRunning", false), true);
}

TEST_F(DriverTest, OpsThatDoNotNeedTheProgramLeaveItUnstarted) {
  EXPECT_EQ(ask({{"op", "call-log"}})["calls"], Json::array());
  EXPECT_EQ(ask({{"op", "clear-faults"}}).value("ok", false), true);
  EXPECT_EQ(ask({{"op", "clear-call-log"}}).value("ok", false), true);
  // A fault is accepted before the start and names a window that does not exist yet. The
  // failed-start test depends on this to make the creation of the main window fail.
  EXPECT_EQ(ask({{"op", "fault"}, {"operation", "show"}, {"window", "main"}, {"message", "m"}})
                .value("ok", false),
            true);
  EXPECT_EQ(ask({{"op", "call-log"}})["calls"], Json::array());
  // The proof for the whole test: if one of the ops above had started the program, this would
  // report it as already running.
  EXPECT_EQ(ask({{"op", "start"}}).value("alreadyRunning", true), false);
}

// Nothing in the program shows a message dialog yet, so only the requests themselves are checked
// here; the Simulator's dialog tests cover what an answer does.
TEST_F(DriverTest, DialogRequestsReadTheListAndCheckTheirAnswers) {
  EXPECT_EQ(ask({{"op", "dialogs"}})["dialogs"], Json::array());
  // Unlike `window`, this op does not start the program. A program that has not run cannot have an
  // open dialog, so it is refused at once.
  EXPECT_EQ(error_of({{"op", "answer-dialog"}, {"dialog", 1}, {"answer", "Ok"}}),
            "the program has not started");
  EXPECT_EQ(ask({{"op", "start"}}).value("alreadyRunning", true), false);  // neither started it

  struct Case {
    Json request;
    std::string error;
  };
  // The last two rows show the order of the checks. `Maybe` is refused as an answer, whereas
  // `cancel` in lower case is accepted as one and the request fails later, at the search for
  // dialog 1.
  const std::vector<Case> cases = {
      {{{"op", "answer-dialog"}, {"answer", "Ok"}}, "missing `dialog`"},
      {{{"op", "answer-dialog"}, {"dialog", "1"}, {"answer", "Ok"}},
       "`dialog` must be a dialog's number, not string \"1\""},
      {{{"op", "answer-dialog"}, {"dialog", 1}}, "missing `answer`"},
      {{{"op", "answer-dialog"}, {"dialog", 1}, {"answer", "Maybe"}},
       "`answer` must be one of Ok, Cancel, Close, None, not string \"Maybe\""},
      {{{"op", "answer-dialog"}, {"dialog", 1}, {"answer", "cancel"}}, "no open dialog with id 1"},
  };
  // Whole texts are compared here, not parts of them, so any change in the wording has to be made
  // in the table too.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.request), c.error) << c.request.dump();
  EXPECT_EQ(ask({{"op", "dialogs"}})["dialogs"], Json::array());
}

TEST_F(DriverTest, PageCallsAnswerAsThePageSeesThem) {
  Json info = page_call("desktop_info");
  EXPECT_EQ(info["resolved"], true);
  EXPECT_EQ(info["value"]["kind"], "desktop");
  EXPECT_EQ(info["value"]["appName"], "Brambleton");
  EXPECT_EQ(info["value"]["appVersion"], "0.3.0-rc.8");

  Json update = page_call("get_update_state");
  EXPECT_EQ(update["resolved"], true);
  // A freshly started program has made no update check, so the state is idle and its revision is
  // still 0.
  EXPECT_EQ(update["value"]["status"], "idle");
  EXPECT_EQ(update["value"]["revision"], 0);

  // The request itself succeeds although the command is refused: `page_call` has checked the outer
  // `ok`, and the refusal is found in `resolved` and `value`, as a page would get it.
  Json refused = page_call("nope");
  EXPECT_EQ(refused["resolved"], false);
  EXPECT_EQ(refused["value"], "Command nope not allowed by ACL");

  // This command passes the permission check that stopped `nope` and fails one step later, when
  // its arguments are read.
  Json missing = page_call("enable_local_host");
  EXPECT_EQ(missing["resolved"], false);
  EXPECT_EQ(missing["value"],
            "invalid args `ticket` for command `enable_local_host`: command enable_local_host "
            "missing required key ticket");

  // Members come out in the order the program wrote them.
  driver::Reply reply =
      driver_.handle(R"({"op":"invoke","window":"main","command":"desktop_info"})");
  ASSERT_EQ(reply.lines.size(), 1U);
  // Compared as text because a parsed `Json` object sorts its members by name, which would hide
  // the order this check is about.
  EXPECT_THAT(reply.lines[0], HasSubstr(R"("answer":{"resolved":true,"value":{"kind":"desktop",)"));
}

TEST_F(DriverTest, ByteBodiesReachTheProgramAsBytes) {
  // The path helper wants named arguments: raw bytes get through the channel and are refused by it.
  Json answer = ask({{"op", "invoke"},
                     {"window", "main"},
                     {"command", "plugin:path|join"},
                     {"bytes", {0, 127, 255}}});
  // `ok` true with `resolved` false means the bytes got through the driver and it was the command
  // that turned them down.
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  EXPECT_EQ(answer["answer"]["resolved"], false);
  // The same command with named arguments succeeds, which pins the refusal above on the kind of
  // body and not on the command or its permissions.
  Json json_body = ask({{"op", "invoke"},
                        {"window", "main"},
                        {"command", "plugin:path|join"},
                        {"args", {{"paths", {"a", "b"}}}}});
  EXPECT_EQ(json_body["answer"], Json({{"resolved", true}, {"value", "a/b"}}));
  // An empty array is a valid body of zero bytes. The permission error shows that the request got
  // as far as the program instead of being refused by the driver for its `bytes`.
  Json empty =
      ask({{"op", "invoke"}, {"window", "main"}, {"command", "nope"}, {"bytes", Json::array()}});
  EXPECT_EQ(empty["answer"]["value"], "Command nope not allowed by ACL");
}

TEST_F(DriverTest, LoadingAPageReplacesTheDocumentAndItsRights) {
  Json loaded =
      ask({{"op", "load"}, {"window", "main"}, {"url", "https://app.example.test/auth/sso"}});
  EXPECT_EQ(loaded.value("ok", false), true) << loaded.dump();
  EXPECT_EQ(loaded["url"], "https://app.example.test/auth/sso");
  EXPECT_EQ(loaded["cancelled"], false);
  EXPECT_EQ(ask({{"op", "window"}, {"window", "main"}})["window"]["url"],
            "https://app.example.test/auth/sso");
  // The origin is still the configured one, but `/auth/sso` is not a page that may use the local
  // host. Rights therefore depend on the path as well as the origin, and change with the loaded
  // page.
  EXPECT_EQ(page_call("local_host_status"),
            Json({{"resolved", false},
                  {"value",
                   "DESKTOP_ACCESS_DENIED: Use the configured Brambleton page in the main PC "
                   "window."}}));
}

TEST_F(DriverTest, ReachesPagesNoNavigationHandlerIsAskedAbout) {
  // The page moves its own URL (history): the same document, judged by its new URL.
  ASSERT_EQ(ask({{"op", "listen"}, {"window", "main"}, {"event", "ping"}}).value("ok", false),
            true);
  Json moved = ask({{"op", "push-state"},
                    {"window", "main"},
                    {"url", "https://app.example.test/auth/sso?step=2"}});
  ASSERT_EQ(moved.value("ok", false), true) << moved.dump();
  EXPECT_EQ(moved["url"], "https://app.example.test/auth/sso?step=2");
  EXPECT_EQ(ask({{"op", "window"}, {"window", "main"}})["window"]["url"],
            "https://app.example.test/auth/sso?step=2");
  // The listener registered before the move and the window stay, yet the rights are worked out
  // again from the new URL: the local host command is now refused while `desktop_info` is still
  // allowed.
  EXPECT_EQ(page_call("local_host_status")["resolved"], false);
  EXPECT_EQ(page_call("desktop_info")["resolved"], true);
  EXPECT_THAT(error_of({{"op", "push-state"}, {"window", "main"}, {"url", "https://other.test/"}}),
              HasSubstr("another origin"));

  // A document placed without the handler, as after a server's redirect: a page of another origin
  // that a navigation could never reach, with no rights.
  Json placed =
      ask({{"op", "place"}, {"window", "main"}, {"url", "https://other.example.test/landing"}});
  ASSERT_EQ(placed.value("ok", false), true) << placed.dump();
  EXPECT_EQ(placed["url"], "https://other.example.test/landing");
  // `desktop_info` worked on both pages of the configured origin, so its refusal here comes from
  // the foreign origin.
  EXPECT_EQ(page_call("desktop_info")["resolved"], false);
  EXPECT_EQ(error_of({{"op", "place"}, {"window", "nope"}, {"url", "https://a.test/"}}),
            "window not found");

  // A navigation the handler refuses goes to the system opener, and the opener's list shows it.
  ASSERT_EQ(
      ask({{"op", "place"}, {"window", "main"}, {"url", "https://app.example.test/dashboard"}})
          .value("ok", false),
      true);
  // Still empty although a foreign page was placed above: `place` does not consult the navigation
  // handler, so nothing was passed to the opener.
  EXPECT_EQ(ask({{"op", "opened"}})["urls"], Json::array());
  // The request succeeds with `cancelled` true: a refused navigation is a normal outcome, not an
  // error. The same foreign origin was reachable through `place`.
  Json refused = ask({{"op", "load"}, {"window", "main"}, {"url", "https://other.example.test/x"}});
  EXPECT_EQ(refused["cancelled"], true) << refused.dump();
  EXPECT_EQ(ask({{"op", "opened"}})["urls"], Json::array({"https://other.example.test/x"}));
}

TEST_F(DriverTest, FramesAndMonitorsShapeTheWindowsTheProgramPlaces) {
  // Sent before anything has started the program, so the monitor layout is in place when the
  // windows are created. The work area is 40 pixels lower than the bounds, and the scale of 1.5
  // turns logical sizes into physical ones.
  EXPECT_EQ(ask({{"op", "monitors"},
                 {"monitors",
                  {{{"bounds", {{"x", 0}, {"y", 0}, {"width", 2560}, {"height", 1440}}},
                    {"workArea", {{"x", 0}, {"y", 0}, {"width", 2560}, {"height", 1400}}},
                    {"scale", 1.5}}}}})
                .value("ok", false),
            true);
  // The `hub` window does not exist yet. The frame is remembered under its label and applies once
  // the program opens the window.
  EXPECT_EQ(ask({{"op", "frame"},
                 {"window", "hub"},
                 {"left", 12},
                 {"top", 46},
                 {"right", 12},
                 {"bottom", 12}})
                .value("ok", false),
            true);
  ASSERT_EQ(page_call("hub_window_action", {{"action", "open"}})["resolved"], true);
  const Json hub = ask({{"op", "window"}, {"window", "hub"}})["window"];
  EXPECT_EQ(hub["size"]["width"], 840);  // 560 logical pixels at 1.5
  // The outer width adds the left and right frame: 840 + 12 + 12 = 864. The height below works the
  // same way, with 46 + 12 = 58 between outer and inner.
  EXPECT_EQ(hub["outerSize"]["width"], 864);
  EXPECT_EQ(hub["outerSize"]["height"].get<int>() - hub["size"]["height"].get<int>(), 58);
  EXPECT_EQ(hub["frame"], Json({{"left", 12}, {"top", 46}, {"right", 12}, {"bottom", 12}}));

  EXPECT_THAT(error_of({{"op", "frame"}, {"window", "hub"}, {"top", -1}}), HasSubstr("`top`"));
  // Each monitor is checked for its required members before the layout is used; this one has a
  // scale and no bounds. The next check gives valid bounds and a scale of 0, which is refused
  // because sizes are multiplied by it.
  EXPECT_THAT(error_of({{"op", "monitors"}, {"monitors", {{{"scale", 2}}}}}),
              HasSubstr("`bounds`"));
  EXPECT_THAT(
      error_of(
          {{"op", "monitors"},
           {"monitors",
            {{{"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}, {"scale", 0}}}}}),
      HasSubstr("`scale`"));
}

TEST_F(DriverTest, ListenersSeeEventsUntilTheirDocumentGoes) {
  Json listened = ask({{"op", "listen"}, {"window", "main"}, {"event", "ping"}});
  ASSERT_EQ(listened.value("ok", false), true) << listened.dump();
  EXPECT_TRUE(listened["eventId"].is_number_unsigned());
  Json second = ask({{"op", "listen"}, {"window", "main"}, {"event", "ping"}});
  // Two listeners for one event name get different handlers, and the handler is what tells their
  // events apart in the `events` answer.
  EXPECT_NE(second["handler"], listened["handler"]);

  EXPECT_EQ(
      page_call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}})["resolved"],
      true);
  Json events = ask({{"op", "events"}, {"window", "main"}})["events"];
  // One emit gives two entries, one for each listener. The first entry belongs to the listener
  // registered first.
  ASSERT_EQ(events.size(), 2U) << events.dump();
  EXPECT_EQ(events[0]["name"], "ping");
  EXPECT_EQ(events[0]["payload"], Json({{"n", 1}}));
  EXPECT_EQ(events[0]["handler"], listened["handler"]);

  // Loading a page of the same origin is enough to replace the document, and the events recorded
  // for the old document go with its listeners.
  ask({{"op", "load"}, {"window", "main"}, {"url", "https://app.example.test/dashboard"}});
  EXPECT_EQ(ask({{"op", "events"}, {"window", "main"}})["events"], Json::array());

  // A listener the framework refuses answers with its reason.
  EXPECT_THAT(error_of({{"op", "listen"}, {"window", "main"}, {"event", "bad name!"}}),
              ::testing::Not(::testing::IsEmpty()));
}

TEST_F(DriverTest, DesktopEventsReachTheProgramAndTimeMovesOn) {
  // Without `menuId` the `id` member does double duty: it names the menu item and is echoed as the
  // request id. An item that nothing is bound to is still accepted.
  EXPECT_EQ(ask({{"op", "menu"}, {"id", "quit-not-bound"}}),
            Json({{"id", "quit-not-bound"}, {"ok", true}}));
  // With `menuId` present the item comes from there, so `id` is free to be a request id of any
  // type, here the number 5.
  EXPECT_EQ(ask({{"id", 5}, {"op", "menu"}, {"menuId", "quit-not-bound"}}),
            Json({{"id", 5}, {"ok", true}}));
  // Kinds are matched without regard to case, and `double-click` and `double_click` both stand for
  // `DoubleClick`.
  for (const char* kind : {"Click", "double-click", "double_click", "enter", "Move", "LEAVE"}) {
    EXPECT_EQ(ask({{"op", "tray"}, {"kind", kind}, {"button", "Right"}, {"buttonState", "Down"}})
                  .value("ok", false),
              true)
        << kind;
  }
  EXPECT_EQ(ask({{"op", "second-instance"}, {"args", {"brambleton", "--x"}}, {"cwd", "/tmp"}})
                .value("ok", false),
            true);
  EXPECT_EQ(ask({{"op", "second-instance"}}).value("ok", false), true);
  EXPECT_EQ(ask({{"op", "advance"}, {"ms", 1500}}).value("ok", false), true);
  EXPECT_EQ(ask({{"op", "advance"}, {"ms", 0.5}}).value("ok", false), true);
  EXPECT_EQ(ask({{"op", "windows"}})["windows"], Json::array({"main"}));

  // Ten years in all: the third four-year step goes over.
  const double four_years_ms = 4.0 * 365 * 24 * 3600 * 1000;
  // The limit applies to the sum of all steps, not to each one. Two steps make eight years and
  // pass; a third would make twelve and is refused, though it is no longer than the others.
  EXPECT_EQ(ask({{"op", "advance"}, {"ms", four_years_ms}}).value("ok", false), true);
  EXPECT_EQ(ask({{"op", "advance"}, {"ms", four_years_ms}}).value("ok", false), true);
  EXPECT_THAT(error_of({{"op", "advance"}, {"ms", four_years_ms}}), HasSubstr("ten years"));
}

TEST_F(DriverTest, SetenvChangesWhatTheProgramReads) {
  EXPECT_EQ(ask({{"op", "setenv"},
                 {"name", "NEXT_PUBLIC_WEB_BASE_URL"},
                 {"value", "https://other.example.test"}})
                .value("ok", false),
            true);
  // The op changes the environment of this very process, so the test can read the new value
  // directly.
  EXPECT_EQ(support::get_env(kWebBaseUrlVariable), "https://other.example.test");
  // This is the first op that needs the program, so it starts now and picks up the value set
  // above. The order matters: the start page is taken from the variable at the start.
  EXPECT_EQ(ask({{"op", "window"}, {"window", "main"}})["window"]["url"],
            "https://other.example.test/dashboard/chat");

  EXPECT_EQ(ask({{"op", "setenv"}, {"name", "NEXT_PUBLIC_WEB_BASE_URL"}, {"value", nullptr}})
                .value("ok", false),
            true);
  // A null value removes the variable, which is not the same as setting it to an empty string;
  // hence the comparison with `nullopt`.
  EXPECT_EQ(support::get_env(kWebBaseUrlVariable), std::nullopt);
}

TEST_F(DriverTest, AFaultClearedBeforeStartDoesNotStopIt) {
  // The same fault ends the driver with 101 in the failed-start test, so a successful `start` here
  // shows that clearing removed it.
  ask({{"op", "fault"}, {"operation", "create"}, {"window", "main"}, {"message", "no display"}});
  ask({{"op", "clear-faults"}});
  EXPECT_EQ(ask({{"op", "start"}}).value("ok", false), true);
}

// --- Endings ---------------------------------------------------------------------------------

// The lines of one request that ends the driver.
struct Ending {
  // The parsed lines in the order they were answered: the answer to the request comes first, and
  // any exit line comes last.
  std::vector<Json> lines;
  std::optional<int> exit_code;
};

// Calls `handle` directly because `ask_line` insists on a single line and no exit code. It takes
// the driver as a parameter since several tests end a driver of their own and leave `driver_`
// alone.
Ending ending(driver::Driver& driver, const Json& request) {
  driver::Reply reply = driver.handle(request.dump());
  Ending out{.lines = {}, .exit_code = reply.exit_code};
  for (const auto& line : reply.lines) out.lines.push_back(parse_line(line));
  return out;
}

TEST_F(DriverTest, AFailedStartAnswersItsTextThenEndsWith101) {
  struct Case {
    std::vector<Json> before;
    Json request;
    std::string error;
  };
  // `before` prepares the failure without starting the program, as neither `setenv` nor `fault`
  // does so. The failure then belongs to `request`, whose id 9 must appear in the answer.
  const std::vector<Case> cases = {
      {{{{"op", "setenv"},
         {"name", "NEXT_PUBLIC_WEB_BASE_URL"},
         {"value", "http://localhost:3000"}}},
       {{"id", 9}, {"op", "start"}},
       "Web URL requires HTTPS; localhost HTTP is development-only"},
      // An implicit start fails the same way.
      {{{{"op", "setenv"},
         {"name", "NEXT_PUBLIC_WEB_BASE_URL"},
         {"value", "http://localhost:3000"}}},
       {{"id", 9}, {"op", "window"}, {"window", "main"}},
       "Web URL requires HTTPS; localhost HTTP is development-only"},
      {{{{"op", "fault"}, {"operation", "create"}, {"window", "main"}, {"message", "no display"}}},
       {{"id", 9}, {"op", "start"}},
       "no display"},
  };
  for (const auto& c : cases) {
    // `setenv` changes the whole process, so the bad URL of one row would still be set in the
    // next. Setting the good origin again lets the last row fail by its fault and not by a
    // leftover URL.
    fixtures::ScopedEnv restore(kWebBaseUrlVariable, std::string(kOrigin));
    // A new driver for each row, because a driver that has ended takes no more requests. The
    // fixture's own driver stays unstarted, so the two do not meet in the shared folder.
    driver::Driver driver(own_folder());
    for (const auto& request : c.before) driver.handle(request.dump());
    Ending end = ending(driver, c.request);
    // ASSERT, because the lines are indexed below. The first is the error answer to the request,
    // the second the exit line, which carries `event` and no `id` as it answers nothing.
    ASSERT_EQ(end.lines.size(), 2U) << c.request.dump();
    EXPECT_EQ(end.lines[0], Json({{"id", 9}, {"ok", false}, {"error", c.error}}));
    EXPECT_EQ(end.lines[1], Json({{"event", "exit"}, {"exitCode", 101}}));
    EXPECT_EQ(end.exit_code, 101);
    EXPECT_TRUE(driver.ended());
    // `finish` repeats the code the driver ended with and does not turn a failed start into a
    // success.
    EXPECT_EQ(driver.finish(), 101);
  }
}

TEST_F(DriverTest, ClosingTheMainWindowHidesItAndTheProgramGoesOn) {
  ask({{"op", "start"}});
  Json closed = ask({{"id", "c"}, {"op", "close"}, {"window", "main"}});
  // `closed` false says that the window is still there. The program turned the close into a hide,
  // which the `visible` check below confirms.
  EXPECT_EQ(closed, Json({{"id", "c"}, {"ok", true}, {"closed", false}}));
  EXPECT_EQ(ask({{"op", "window"}, {"window", "main"}})["window"]["visible"], false);
  EXPECT_FALSE(driver_.ended());
}

TEST_F(DriverTest, QuitAnswersTheExitCodeAndNothingIsTakenAfterIt) {
  // Quitting must work the same whether or not the program was ever started.
  for (bool started : {false, true}) {
    driver::Driver driver(own_folder());
    if (started) driver.handle(R"({"op":"start"})");
    Ending end = ending(driver, {{"id", 3}, {"op", "quit"}});
    ASSERT_EQ(end.lines.size(), 1U);
    // `quit` puts the exit code into its own answer, so no separate exit line follows. Exits that
    // come from the program, as through the quit menu item, do add that line.
    EXPECT_EQ(end.lines[0], Json({{"id", 3}, {"ok", true}, {"exitCode", 0}}));
    EXPECT_EQ(end.exit_code, 0);

    // A request after the end is still answered and its id echoed, so the caller is not left
    // waiting. The exit code is not reported a second time, but `finish` still returns it.
    driver::Reply after = driver.handle(R"({"id":4,"op":"windows"})");
    ASSERT_EQ(after.lines.size(), 1U);
    EXPECT_EQ(parse_line(after.lines[0]),
              Json({{"id", 4}, {"ok", false}, {"error", "the driver has ended"}}));
    EXPECT_FALSE(after.exit_code.has_value());
    EXPECT_EQ(driver.finish(), 0);
  }
}

// Events a page received before the program asked to exit come before the exit line: those no
// `events` answer has shown yet, for each window the driver listened on.
TEST_F(DriverTest, PageEventsNotShownYetComeBeforeTheExitLine) {
  ASSERT_EQ(ask({{"op", "listen"}, {"window", "main"}, {"event", "ping"}}).value("ok", false),
            true);
  const auto emit = [&](int n) {
    EXPECT_EQ(
        page_call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", n}}}})["resolved"],
        true);
  };
  emit(1);
  // Answering `events` marks what it lists as shown, so event 1 must not appear again at the exit.
  // Events 2 and 3 are emitted afterwards and stay unshown.
  ASSERT_EQ(ask({{"op", "events"}, {"window", "main"}})["events"].size(), 1U);
  emit(2);
  emit(3);

  // The item is named in `menuId` so that `id` can be the number 5, which the first line must
  // echo.
  Ending end = ending(driver_, {{"id", 5}, {"op", "menu"}, {"menuId", "quit"}});
  ASSERT_EQ(end.lines.size(), 3U);
  EXPECT_EQ(end.lines[0], Json({{"id", 5}, {"ok", true}}));
  EXPECT_EQ(end.lines[1]["event"], "page-events");
  EXPECT_EQ(end.lines[1]["window"], "main");
  const Json& events = end.lines[1]["events"];
  // Two events and not three: event 1 was shown earlier, and the other two keep the order in which
  // they were emitted.
  ASSERT_EQ(events.size(), 2U) << events.dump();
  EXPECT_EQ(events[0]["payload"], Json({{"n", 2}}));
  EXPECT_EQ(events[1]["payload"], Json({{"n", 3}}));
  EXPECT_EQ(events[1]["name"], "ping");
  EXPECT_EQ(end.lines[2], Json({{"event", "exit"}, {"exitCode", 0}}));
  EXPECT_EQ(end.exit_code, 0);
}

TEST_F(DriverTest, AnExitWithEveryEventShownHasNoEventLine) {
  ask({{"op", "listen"}, {"window", "main"}, {"event", "ping"}});
  page_call("plugin:event|emit", {{"event", "ping"}, {"payload", nullptr}});
  ask({{"op", "events"}, {"window", "main"}});
  Ending end = ending(driver_, {{"id", 6}, {"op", "menu"}, {"menuId", "quit"}});
  // Two lines where the test above has three: with nothing left to show, the page-events line is
  // left out instead of being sent with an empty list.
  ASSERT_EQ(end.lines.size(), 2U);
  EXPECT_EQ(end.lines[1], Json({{"event", "exit"}, {"exitCode", 0}}));
}

TEST(DriverOptions, TakesItsOptionsAndRefusesEverythingElse) {
  using Environment = std::vector<std::pair<std::string, std::string>>;
  // Trailing members have defaults, so a row names them only where they matter. `real_clock` also
  // says whether parsing succeeds at all, which decides the branch taken in the loop below.
  const struct {
    std::vector<std::string_view> arguments;
    std::optional<bool> real_clock;  // nothing: refused
    std::string error;
    // A list of pairs and not a map, as repeated names are kept in the order given: `TEMP` appears
    // twice. Each is split at its first `=`, so `A==b` gives `A` the value `=b` and `B=` gives an
    // empty value, while `=x` is refused for its empty name.
    Environment environment = {};
    // Here a repeated option replaces the earlier one, so `a` followed by `B-2` gives `B-2`. Dots
    // and slashes are refused, and so is an empty suffix.
    std::string identifier_suffix = "";
  } cases[] = {
      {{}, false, ""},
      {{"--real-clock"}, true, ""},
      {{"--real-clock", "--real-clock"}, true, ""},
      {{"--env=TEMP=C:\\x", "--env=A==b", "--env=B=", "--env=TEMP=y"},
       false,
       "",
       {{"TEMP", "C:\\x"}, {"A", "=b"}, {"B", ""}, {"TEMP", "y"}}},
      {{"--identifier-suffix=e2e-7f", "--real-clock"}, true, "", {}, "e2e-7f"},
      {{"--identifier-suffix=a", "--identifier-suffix=B-2"}, false, "", {}, "B-2"},
      {{"--virtual-clock"}, std::nullopt, "unknown option `--virtual-clock`"},
      {{"--real-clock=1"}, std::nullopt, "unknown option `--real-clock=1`"},
      {{"-r"}, std::nullopt, "unknown option `-r`"},
      {{"--real-clock", "--help"}, std::nullopt, "unknown option `--help`"},
      {{"start"}, std::nullopt, "unexpected argument `start`"},
      {{"--env"}, std::nullopt, "unknown option `--env`"},
      {{"--env=TEMP"}, std::nullopt, "`--env=TEMP` is not --env=NAME=VALUE"},
      {{"--env==x"}, std::nullopt, "`--env==x` is not --env=NAME=VALUE"},
      {{"--identifier-suffix="},
       std::nullopt,
       "`--identifier-suffix=`: an identifier suffix is letters, digits and '-'"},
      {{"--identifier-suffix=../x"},
       std::nullopt,
       "`--identifier-suffix=../x`: an identifier suffix is letters, digits and '-'"},
      {{"--identifier-suffix=a.b"},
       std::nullopt,
       "`--identifier-suffix=a.b`: an identifier suffix is letters, digits and '-'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.front());
    auto options = driver::parse_options(c.arguments);
    if (c.real_clock) {
      // ASSERT, because the lines below read through `options`, which holds no value when parsing
      // failed.
      ASSERT_TRUE(options) << options.error();
      EXPECT_EQ(options->real_clock, *c.real_clock);
      EXPECT_EQ(options->environment, c.environment);
      EXPECT_EQ(options->identifier_suffix, c.identifier_suffix);
    } else {
      ASSERT_FALSE(options);
      EXPECT_EQ(options.error(), c.error);
    }
  }
}

// What --env sets, the program reads from its start; with --identifier-suffix its per-user folder
// is one of its own.
TEST_F(DriverTest, OptionsSetTheEnvironmentAndTheIdentifierBeforeTheProgramStarts) {
  const std::string other_origin = "https://other.example.test";
  // A new UUID makes the folder unique to this run, so the file found in it later must have been
  // written by the program started here.
  const std::string identifier = "vorlane.brambleton.e2e-" + support::new_uuid_v4();
  const auto folder = support::app_data_dir(identifier);
  ASSERT_TRUE(folder.has_value());
  {
    // The suffix is cut out of the full identifier: the search finds the dot before `e2e-`, and
    // adding 1 drops it. The program puts the dot back, which the identifier check below confirms.
    // The origin differs from the fixture's, so the window URL shows which of the two was used.
    driver::Driver driver(
        driver::Options{.environment = {{std::string(kWebBaseUrlVariable), other_origin}},
                        .identifier_suffix = identifier.substr(identifier.find(".e2e-") + 1)});
    // `at(0)` throws when there is no line, so an empty reply ends the test with an error instead
    // of reading past the end.
    auto answer = [&driver](std::string_view line) {
      return parse_line(driver.handle(line).lines.at(0));
    };
    Json started = answer(R"({"id":1,"op":"start"})");
    ASSERT_EQ(started.value("ok", false), true) << started.dump();
    Json main = answer(R"({"id":2,"op":"window","window":"main"})");
    EXPECT_EQ(main["window"]["url"], other_origin + "/dashboard/chat");
    Json named =
        answer(R"({"id":3,"op":"invoke","window":"main","command":"plugin:app|identifier"})");
    EXPECT_EQ(named["answer"], Json({{"resolved", true}, {"value", identifier}})) << named.dump();
    EXPECT_TRUE(std::filesystem::is_regular_file(*folder / "updater-preferences.json"));
  }
  // The driver's block has closed by now, so the program is gone before its folder is removed. The
  // error code overload does not throw, so a failed removal does not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
}

// On the real clock the program's clock is the system's: `advance` is refused, and idle() has
// nothing to say while the program runs.
TEST_F(DriverTest, OnTheRealClockAdvanceIsRefusedAndIdleRunsQuietly) {
  // `own_folder` fills in only the suffix, so the real clock option passes through unchanged.
  driver::Driver driver(own_folder({.real_clock = true}));
  EXPECT_TRUE(driver.idle().lines.empty());  // nothing started, nothing to say
  Json started = parse_line(driver.handle(R"({"id":1,"op":"start"})").lines.at(0));
  ASSERT_EQ(started.value("ok", false), true) << started.dump();
  Json advanced = parse_line(driver.handle(R"({"id":2,"op":"advance","ms":10})").lines.at(0));
  // The whole object is compared: the refusal echoes the id like any other and leaves the driver
  // running, as the check of `ended()` below shows.
  EXPECT_EQ(advanced, Json({{"id", 2},
                            {"ok", false},
                            {"error", "the driver runs on the real clock (--real-clock)"}}));
  EXPECT_TRUE(driver.idle().lines.empty());
  EXPECT_FALSE(driver.ended());
  driver.handle(R"({"id":3,"op":"menu","menuId":"quit"})");
  EXPECT_TRUE(driver.ended());
  // After the end `idle` is quiet as well. The exit lines belonged to the reply to the menu
  // request and are not repeated.
  EXPECT_TRUE(driver.idle().lines.empty());
}

TEST_F(DriverTest, EndOfInputEndsWithZeroWhenTheProgramAskedForNothing) {
  ask({{"op", "start"}});
  // `finish` is what the end of the input calls for. The program is running and has asked for no
  // exit, so the code is 0 and the driver counts as ended from here on.
  EXPECT_EQ(driver_.finish(), 0);
  EXPECT_TRUE(driver_.ended());
}

}  // namespace
