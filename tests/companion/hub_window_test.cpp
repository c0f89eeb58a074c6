// The hub window: placement arithmetic, the geometry file, the actions of the two pages, the close
// notices and the message relay.
#include "companion/hub_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "companion/preview_window.hpp"
#include "page_calls/page_bridge.hpp"
#include "shell/window_events.hpp"
#include "tests/companion/companion_app.hpp"

namespace companion {
namespace {

using fixtures::Answer;
using fixtures::rejected;
using nlohmann::json;
using testing::CompanionApp;
using testing::kDashboard;
using testing::kHubPage;

// What a command answers when it succeeds with nothing to say: resolved, with JSON null. Tests
// compare whole answers with it, so a rejection or another value fails alike.
const Answer kNull{true, nullptr};

// The full monitor is 40 pixels taller than its work area and shares its origin, like a screen
// with a bar along the bottom. Placement that used the full size by mistake would therefore give
// different numbers.
framework::Monitor monitor(framework::PhysicalPosition work_position,
                           framework::PhysicalSize work_size, double scale) {
  return {.name = "m",
          .position = work_position,
          .size = {work_size.width, work_size.height + 40},
          .work_area_position = work_position,
          .work_area_size = work_size,
          .scale_factor = scale};
}

// --- Arithmetic --------------------------------------------------------------------------------

TEST(HubPlacement, SizesFollowTheSavedWidthTheWorkAreaAndTheMainWindow) {
  struct Case {
    double scale;
    framework::PhysicalSize work_area;
    std::uint32_t main_height;
    std::optional<double> saved;
    // In the order width, height, least width, least height, all in logical pixels.
    HubSizes expected;
  };
  // The width is the saved one, or 560 without one, raised to 420 and then limited to the work
  // area. The height is the lesser of the main window's and the work area's, less 40 and at least
  // 1: main 1200 over a 1040 area gives 1040 - 40 = 1000, and an area of 30 gives 1. The least
  // sizes shrink with too little room, so they do not exceed the size itself: a 300 wide area
  // makes both widths 300.
  const Case cases[] = {
      {1, {1920, 1040}, 900, std::nullopt, {560, 860, 420, 480}},
      {1, {1920, 1040}, 900, 300, {420, 860, 420, 480}},
      {1, {1920, 1040}, 900, 900, {900, 860, 420, 480}},
      {1, {1920, 1040}, 900, -5, {420, 860, 420, 480}},
      {1, {1920, 1040}, 900, 5000, {1920, 860, 420, 480}},
      {1, {800, 600}, 900, 900, {800, 560, 420, 480}},
      {1, {1920, 1040}, 1200, std::nullopt, {560, 1000, 420, 480}},
      {1.5, {2560, 1400}, 1300, std::nullopt, {560, 1300 / 1.5 - 40, 420, 480}},
      {1, {1920, 30}, 900, std::nullopt, {560, 1, 420, 1}},
      {1, {300, 1040}, 900, std::nullopt, {300, 860, 300, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale << " " << c.work_area.width << "x"
                                      << c.work_area.height << " main " << c.main_height);
    const auto sizes = hub_sizes(c.saved, monitor({0, 0}, c.work_area, c.scale), c.main_height);
    // Compared with a small tolerance, because a height such as 1300 / 1.5 - 40 has no exact
    // binary value.
    EXPECT_DOUBLE_EQ(sizes.width, c.expected.width);
    EXPECT_DOUBLE_EQ(sizes.height, c.expected.height);
    EXPECT_DOUBLE_EQ(sizes.min_width, c.expected.min_width);
    EXPECT_DOUBLE_EQ(sizes.min_height, c.expected.min_height);
  }
}

// The sides are tried in a fixed order and the result is clamped at the end, so each row is built
// to fail the earlier choices. The gap is passed in already scaled: 12 at scale 1, 18 at 1.5.
TEST(HubPlacement, DocksRightThenLeftThenInsideAndStaysInTheWorkArea) {
  struct Case {
    std::string_view name;
    Rect main;
    Rect area;
    double width;
    double height;
    double gap;
    framework::PhysicalPosition expected;
  };
  const Rect hd{0, 0, 1920, 1040};
  const Rect wide{0, 0, 2560, 1400};
  // Right is 100 + 1000 + 12 = 1112. With main at 700 the right side would end at 2288, past 1920,
  // so left gives 700 - 576 - 12 = 112. With neither side free, inside gives 300 + 1400 - 576 - 12
  // = 1112. A main window 2200 wide puts that at 1612, which is clamped to 1920 - 576 = 1344.
  // Halves round away from zero: 1113.5 to 1114 and -786.5 to -787. A hub wider than the area
  // keeps the area's left edge.
  const Case cases[] = {
      {"right", {100, 50, 1000, 900}, hd, 576, 900, 12, {1112, 50}},
      {"left", {700, 50, 1000, 900}, hd, 576, 900, 12, {112, 50}},
      {"inside", {300, 50, 1400, 900}, hd, 576, 900, 12, {1112, 50}},
      {"clamped to the area", {0, 50, 2200, 900}, hd, 576, 900, 12, {1344, 50}},
      {"top above the area", {100, -20, 1000, 900}, hd, 576, 900, 12, {1112, 0}},
      {"bottom below the area", {1200, 700, 1000, 900}, hd, 576, 900, 12, {612, 140}},
      {"half rounds up", {100, 50, 1000, 900}, wide, 864, 900, 13.5, {1114, 50}},
      {"negative half rounds down",
       {-1800, 50, 1000, 900},
       {-1920, 0, 1920, 1040},
       500,
       900,
       13.5,
       {-787, 50}},
      {"inside at 1.5", {200, 100, 1500, 1300}, wide, 864, 1300, 18, {818, 100}},
      {"wider than the area", {100, 50, 1000, 900}, {0, 0, 500, 1040}, 600, 900, 12, {0, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dock_hub_position(c.main, c.area, c.width, c.height, c.gap), c.expected);
  }
  // Comparisons with NaN are false and converting NaN to an integer is undefined in C++, so the
  // result for it has to be settled before the conversion: the corner of the area.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(dock_hub_position({nan, nan, 1000, 900}, hd, 576, 900, 12),
            (framework::PhysicalPosition{0, 0}));
}

// --- The geometry file -------------------------------------------------------------------------

TEST(HubGeometry, WritesCompactJsonInDeclarationOrder) {
  // JSON has no infinity or NaN, so such values are written as null.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Geometry geometry;
    std::string_view text;
  };
  // Whole numbers keep their ".0" and fractions are written with enough digits to read back as the
  // same double. The quotients are physical pixels divided by a scale, the way a close computes
  // them.
  const Case cases[] = {
      {{1200, 80, 560, 800}, R"({"x":1200.0,"y":80.0,"width":560.0,"height":800.0})"},
      {{818 / 1.5, 100 / 1.5, 840 / 1.5, 1242 / 1.5},
       R"({"x":545.3333333333334,"y":66.66666666666667,"width":560.0,"height":828.0})"},
      {{-7 / 1.5, 0, 840 / 1.5, 1337 / 1.5},
       R"({"x":-4.666666666666667,"y":0.0,"width":560.0,"height":891.3333333333334})"},
      {{1001 / 1.25, 80 / 1.25, 700 / 1.25, 1000 / 1.25},
       R"({"x":800.8,"y":64.0,"width":560.0,"height":800.0})"},
      {{inf, nan, inf, inf}, R"({"x":null,"y":null,"width":null,"height":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = serialize_geometry(c.geometry);
    EXPECT_EQ(text, c.text);
    // The text with nulls is refused by the reader, so only texts that parse are compared with
    // their source.
    if (auto back = parse_geometry(text)) {
      EXPECT_DOUBLE_EQ(back->x, c.geometry.x);
    }
  }
}

TEST(HubGeometry, ReadsTolerantlyAndRefusesWhatIsNotFourNumbers) {
  struct Case {
    std::string_view text;
    std::optional<double> width;
  };
  // Key order, unknown members and surrounding white space do not matter, and a bare array is read
  // by position as x, y, width, height. A missing, repeated, null or string member is refused, as
  // are trailing text, a byte order mark and 1e400, which no double can hold. A negative width is
  // still a number here; it is hub_sizes that raises it to 420.
  const Case cases[] = {
      {R"({"x":1,"y":2,"width":300,"height":4})", 300},
      {R"({"height":4,"width":700.5,"y":2,"x":1})", 700.5},
      {R"({"x":1,"y":2,"width":700,"height":4,"other":[1,2]})", 700},
      {" \n[0,0,700,0]\t", 700},
      {R"({"x":1,"y":2,"width":-5,"height":4})", -5},
      {"[0,0,700]", std::nullopt},
      {"[0,0,700,0,0]", std::nullopt},
      {R"({"x":1,"y":2,"width":700,"height":4}x)", std::nullopt},
      {R"({"x":1,"y":2,"width":700})", std::nullopt},
      {R"({"x":1,"y":2,"width":700,"height":null})", std::nullopt},
      {R"({"x":1,"y":2,"width":"700","height":4})", std::nullopt},
      {R"({"x":1,"y":2,"width":700,"width":800,"height":4})", std::nullopt},
      {R"({"x":1,"y":2,"width":1e400,"height":4})", std::nullopt},
      {"\xEF\xBB\xBF{\"x\":1,\"y\":2,\"width\":700,\"height\":4}", std::nullopt},
      {"", std::nullopt},
      {"700", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto geometry = parse_geometry(c.text);
    ASSERT_EQ(geometry.has_value(), c.width.has_value());
    if (geometry) {
      EXPECT_DOUBLE_EQ(geometry->width, *c.width);
    }
  }
}

TEST(HubGeometry, AFileWithALargeUnknownMemberKeepsItsWidth) {
  fixtures::TempDir dir;
  // Each call replaces the file, and the temporary stream is closed at the end of the statement,
  // before anything reads it. The text around the filler is 47 bytes, so a filler of 1 MiB - 50
  // makes a file 3 bytes under the limit and one of 1 MiB a file 47 bytes over it.
  const auto file_with = [&](std::size_t filler) {
    std::ofstream(dir.path() / kHubGeometryFileName, std::ios::binary)
        << R"({"x":1,"y":2,"notes":")" << std::string(filler, 'n')
        << R"(","width":700,"height":4})";
  };
  file_with(200 * 1024);
  EXPECT_EQ(load_saved_hub_width(dir.path()), 700);
  // Just under a mebibyte in all is still read; past it the file is not the program's.
  file_with(1024 * 1024 - 50);
  EXPECT_EQ(load_saved_hub_width(dir.path()), 700);
  file_with(1024 * 1024);
  EXPECT_EQ(load_saved_hub_width(dir.path()), std::nullopt);
}

// Neither case is an error for the caller: opening goes on with the default width.
TEST(HubGeometry, AMissingFolderOrAFolderInPlaceOfTheFileIsNoSavedWidth) {
  fixtures::TempDir dir;
  EXPECT_EQ(load_saved_hub_width(dir.path() / "missing"), std::nullopt);
  std::filesystem::create_directory(dir.path() / kHubGeometryFileName);
  EXPECT_EQ(load_saved_hub_width(dir.path()), std::nullopt);
}

TEST(HubNavigation, KeepsTheWindowOnItsOwnPage) {
  // The page the window is bound to. Scheme, host, port and path must match it, while query and
  // fragment are free.
  const auto bound = support::Url::parse(kHubPage).value();
  struct Case {
    std::string_view target;
    bool allowed;
  };
  // Both sides are parsed first, so the default port 443 and an upper-case host compare equal to
  // the plain form. The path is compared exactly, including case and a trailing slash, and a user
  // name or password is enough to refuse the address.
  const Case cases[] = {
      {"https://app.example.test/dashboard/hub-window", true},
      {"https://app.example.test/dashboard/hub-window?view=2#top", true},
      {"https://app.example.test:443/dashboard/hub-window", true},
      {"https://APP.example.test/dashboard/hub-window", true},
      {"https://app.example.test/dashboard/hub-window/", false},
      {"https://app.example.test/dashboard/Hub-window", false},
      {"https://app.example.test/dashboard/chat", false},
      {"https://app.example.test/auth", false},
      {"http://app.example.test/dashboard/hub-window", false},
      {"https://app.example.test:8443/dashboard/hub-window", false},
      {"https://user@app.example.test/dashboard/hub-window", false},
      {"https://:pw@app.example.test/dashboard/hub-window", false},
      {"https://other.example.test/dashboard/hub-window", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(allow_hub_navigation(bound, support::Url::parse(c.target).value()), c.allowed);
  }
}

// --- The actions -------------------------------------------------------------------------------

class HubWindow : public ::testing::Test {
 protected:
  // The main window ends at x = 1100, so on the default monitor the hub fits to its right at 1112;
  // many expected positions below rest on this. The listener has to be there before an action
  // runs, or the notices would have no page to arrive at.
  void SetUp() override {
    app.place("main", {100, 50}, {1000, 900});
    app.listen("main", kHubEvent);
  }

  // Goes through the command call of the page in that window, so argument parsing and the caller
  // checks are part of what is tested.
  Answer action(std::string_view label, std::string_view word) {
    return app.call(label, "hub_window_action", json{{"action", word}});
  }
  // Opens the hub from the main page and puts the hub page's document in it.
  void open_hub() {
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void.
    ASSERT_EQ(action("main", "open"), kNull);
    ASSERT_TRUE(app.sim().page("hub").has_value());
  }

  // GoogleTest builds the fixture anew for each test, so each one starts with its own application
  // and no hub.
  CompanionApp app;
};

TEST_F(HubWindow, OpenBuildsAHiddenWindowDockedBesideTheMainWindow) {
  app.sim().clear_call_log();
  ASSERT_EQ(action("main", "open"), kNull);
  const auto hub = app.sim().window("hub");
  ASSERT_TRUE(hub.has_value());
  EXPECT_EQ(hub->url, kHubPage);
  EXPECT_EQ(hub->title, "Hub · Brambleton");
  // The window stays hidden until the page inside it asks to be shown with "show".
  EXPECT_FALSE(hub->visible);
  EXPECT_FALSE(hub->focused);
  EXPECT_EQ(hub->position, (framework::PhysicalPosition{1112, 50}));
  EXPECT_EQ(hub->size, (framework::PhysicalSize{560, 900}));  // outer height = the main window's
  // The list is compared whole, so order counts: the window is first moved to the corner of the
  // work area, then limited, sized and docked. With no frame the outer height of 900 is also the
  // content height, and x is 100 + 1000 + 12 = 1112.
  const std::vector<std::string> expected{
      "create hub https://app.example.test/dashboard/hub-window",
      "set_position hub 0,0",
      "set_min_size hub 420x480",
      "set_size hub 560x900",
      "set_position hub 1112,50",
  };
  EXPECT_EQ(app.actions("hub"), expected);
  // The same scripts as the main window's pages, the page bridge last.
  const auto scripts = app.sim().init_scripts(*app.sim().page("hub"));
  EXPECT_EQ(scripts, app.sim().init_scripts(*app.sim().page("main")));
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(), page_calls::kPageBridgeScript);
  // Opening sends no notice; the main page learns of the success from the answer alone.
  EXPECT_TRUE(app.received("main", kHubEvent).empty());

  // A second "open" only brings the window forward.
  app.sim().clear_call_log();
  ASSERT_EQ(action("main", "open"), kNull);
  // No create, move or resize is among these, so a window the user has moved stays where it is.
  EXPECT_EQ(app.actions("hub"),
            (std::vector<std::string>{"show hub", "unminimize hub", "set_focus hub"}));
  EXPECT_TRUE(app.sim().window("hub")->visible);
}

TEST_F(HubWindow, DocksOnTheMainWindowsMonitorAtItsScale) {
  app.sim().set_monitors({monitor({0, 0}, {2560, 1400}, 1.5)});
  app.place("main", {300, 100}, {1500, 1300});
  ASSERT_EQ(action("main", "open"), kNull);
  const auto hub = app.sim().window("hub");
  // 560 logical pixels wide at 1.5; outer height the main window's; room on neither side, so
  // inside against its right edge, 18 pixels in.
  EXPECT_EQ(hub->size, (framework::PhysicalSize{840, 1300}));
  // The right side would end at 1818 + 840 = 2658, past 2560, and the left side would start below
  // 0. Inside gives 300 + 1500 - 840 - 18 = 942.
  EXPECT_EQ(hub->position, (framework::PhysicalPosition{942, 100}));
  // The least size scales too: 420 × 480 logical pixels at 1.5.
  const auto actions = app.actions("hub");
  EXPECT_NE(std::ranges::find(actions, "set_min_size hub 630x720"), actions.end());
}

// The placement through the window operations, with a frame around the content: the outer height
// becomes the main window's (or the work area's), the content keeps its width, the least size is
// truncated at the monitor's scale, and a close saves logical values of the outer position and the
// content size.
TEST_F(HubWindow, PlacesAFramedWindowAtEveryScaleAndSavesLogicalGeometry) {
  using framework::PhysicalPosition;
  using framework::PhysicalSize;
  struct Case {
    std::string_view name;
    double scale;
    PhysicalSize work_area;
    PhysicalPosition main_position;
    PhysicalSize main_size;
    framework::headless::WindowFrame frame;
    std::vector<std::string> placement;  // after the build and the move to the work area
    PhysicalSize outer;
    std::string_view saved;
  };
  // The content height is the outer height less the frame: 900 - 31 - 8 = 861, and the outer width
  // is 560 + 8 + 8 = 576. At 1.5 the content is 840 wide and 1300 - 46 - 12 = 1242 high, saved as
  // 560 and 828. At 1.15 the gap is 13.8, so x is 1113.8, rounded to 1114. In the last row 30 - 39
  // is negative, so the content is 1 high and the outer height 40 exceeds the work area.
  const Case cases[] = {
      {"scale 1",
       1,
       {1920, 1040},
       {100, 50},
       {1000, 900},
       {8, 31, 8, 8},
       {"set_min_size hub 420x480", "set_size hub 560x861", "set_position hub 1112,50"},
       {576, 900},
       R"({"x":1112.0,"y":50.0,"width":560.0,"height":861.0})"},
      {"scale 1.5, docked inside",
       1.5,
       {2560, 1400},
       {200, 100},
       {1500, 1300},
       {12, 46, 12, 12},
       {"set_min_size hub 630x720", "set_size hub 840x1242", "set_position hub 818,100"},
       {864, 1300},
       R"({"x":545.3333333333334,"y":66.66666666666667,"width":560.0,"height":828.0})"},
      // 420 × 1.15 is 482.99999999999994: truncated, not rounded.
      {"scale 1.15",
       1.15,
       {1920, 1160},
       {100, 50},
       {1000, 900},
       {8, 37, 8, 8},
       {"set_min_size hub 482x552", "set_size hub 644x855", "set_position hub 1114,50"},
       {660, 900},
       R"({"x":968.6956521739131,"y":43.47826086956522,"width":560.0,"height":743.4782608695652})"},
      // Less room than the least height: the limit is the room left under the frame.
      {"short main window",
       1,
       {1920, 1040},
       {100, 50},
       {1000, 500},
       {8, 31, 8, 8},
       {"set_min_size hub 420x461", "set_size hub 560x461", "set_position hub 1112,50"},
       {576, 500},
       R"({"x":1112.0,"y":50.0,"width":560.0,"height":461.0})"},
      {"main window taller than the work area",
       1,
       {1920, 1040},
       {100, 0},
       {1000, 1200},
       {8, 31, 8, 8},
       {"set_min_size hub 420x480", "set_size hub 560x1001", "set_position hub 1112,0"},
       {576, 1040},
       R"({"x":1112.0,"y":0.0,"width":560.0,"height":1001.0})"},
      {"work area lower than the frame",
       1,
       {1920, 30},
       {100, 0},
       {1000, 60},
       {8, 31, 8, 8},
       {"set_min_size hub 420x1", "set_size hub 560x1", "set_position hub 1112,0"},
       {576, 40},
       R"({"x":1112.0,"y":0.0,"width":560.0,"height":1.0})"},
  };
  // The folder has to exist for the close at the end of each row to write its file.
  std::filesystem::create_directories(app.data_dir());
  // Some rows make the main window as low as 60 pixels, which its own least size must not prevent.
  ASSERT_TRUE(app.window("main").set_min_size(std::nullopt).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the width saved by the row before would take the place of the default, and a close
    // that wrote nothing would go unnoticed.
    std::filesystem::remove(app.geometry_path());
    app.sim().set_monitors({monitor({0, 0}, c.work_area, c.scale)});
    // The frame is set before the hub is opened, since the placement measures it during the open.
    app.sim().set_frame("hub", c.frame);
    app.place("main", c.main_position, c.main_size);
    app.sim().clear_call_log();
    ASSERT_EQ(action("main", "open"), kNull);
    auto placement = app.actions("hub");
    // Fatal on a mismatch, because the next lines index the list and erase its first two entries,
    // the creation and the move to the work area.
    ASSERT_EQ(placement.size(), 5u);
    EXPECT_EQ(placement[1], "set_position hub 0,0");
    placement.erase(placement.begin(), placement.begin() + 2);
    EXPECT_EQ(placement, c.placement);
    EXPECT_EQ(app.sim().window("hub")->outer_size, c.outer);

    // Closing saves the geometry and also clears the way for the next row, as "open" with a hub in
    // place would only bring it forward.
    ASSERT_EQ(action("main", "abort"), kNull);
    EXPECT_EQ(app.geometry_file(), c.saved);
  }
}

TEST_F(HubWindow, TheHubPageNamesItsWindow) {
  open_hub();
  // The title is taken as plain text: the "<" and the dot arrive unchanged.
  app.sim().set_document_title(*app.sim().page("hub"), "Hub · Orders <3");
  EXPECT_EQ(app.sim().window("hub")->title, "Hub · Orders <3");
}

TEST_F(HubWindow, AMainWindowTallerThanTheWorkAreaGivesTheWorkAreasHeight) {
  app.place("main", {100, 0}, {1000, 1200});
  ASSERT_EQ(action("main", "open"), kNull);
  // The main window is 1200 high, but the hub is held to the 1040 of the work area. There is no
  // frame here, so content and outer height are the same.
  EXPECT_EQ(app.sim().window("hub")->size, (framework::PhysicalSize{560, 1040}));
}

TEST_F(HubWindow, UsesThePrimaryMonitorWhenTheMainWindowIsOnNone) {
  app.sim().set_monitors({monitor({0, 0}, {1920, 1040}, 1), monitor({1920, 0}, {1280, 984}, 1)});
  // At x = -5000 the main window ends at -4000, left of both monitors. Docking beside it lands at
  // a negative x, which is clamped to 0, the left edge of the first monitor; the second would have
  // given at least 1920.
  app.place("main", {-5000, 50}, {1000, 900});
  ASSERT_EQ(action("main", "open"), kNull);
  EXPECT_EQ(app.sim().window("hub")->position, (framework::PhysicalPosition{0, 50}));
}

TEST_F(HubWindow, CreationFailuresAnswerTheirTextAndLeaveNoWindow) {
  struct Case {
    std::string_view name;
    std::string operation;
    std::string label;
    std::string expected;
  };
  // One row for each operation that can fail on the way to a placed window, on either window.
  const std::vector<Case> cases = {
      {"main's monitor", "current_monitor", "main", "monitor query failed"},
      {"main's size", "outer_size", "main", "size unknown"},
      {"build", "create", "hub", "no webview"},
      {"first move", "set_position", "hub", "cannot move"},
      {"hub's size", "inner_size", "hub", "no inner size"},
      {"least size", "set_min_size", "hub", "cannot limit"},
      {"resize", "set_size", "hub", "cannot resize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The injected text is also the expected answer, so the error must reach the page unchanged.
    app.sim().inject_fault(c.operation, c.label, c.expected);
    EXPECT_EQ(action("main", "open"), rejected(c.expected));
    app.sim().clear_faults();
    // From the first move on, the window already exists when the fault strikes and has to be taken
    // down again. A hub left behind would also turn the next row's "open" into a mere focus.
    EXPECT_FALSE(app.alive("hub"));
  }
  // A window destroyed because its placement failed sends no destroyed notice.
  EXPECT_TRUE(app.received("main", kHubEvent).empty());

  // With no monitor at all there is nothing to dock in, not even a primary one to fall back on,
  // and the answer is a fixed text.
  app.sim().set_monitors({});
  EXPECT_EQ(action("main", "open"), rejected(kNoMonitorForHub));
  EXPECT_FALSE(app.alive("hub"));
}

TEST_F(HubWindow, TheMainActionNeedsTheMainWindow) {
  // The hub is put up directly, so that it can outlive the main window and make the call.
  app.show("hub", kHubPage);
  ASSERT_TRUE(app.window("main").destroy().has_value());
  app.sim().settle();
  EXPECT_EQ(action("hub", "main"), rejected("Main window was not found"));
}

TEST_F(HubWindow, ActionsAreTheCallersOwnAndExact) {
  struct Case {
    std::string_view label;
    std::string_view action;
  };
  app.show("hub", kHubPage);
  // Each page has its own set of words, and a word of the other page is refused like an unknown
  // one. Matching is exact: "Open", "open " and the empty string all fail.
  const Case denied[] = {{"main", "show"}, {"main", "close"}, {"main", "docked"}, {"main", "main"},
                         {"main", "Open"}, {"main", ""},      {"main", "open "},  {"hub", "open"},
                         {"hub", "focus"}, {"hub", "abort"},  {"hub", "logout"},  {"hub", "Show"}};
  for (const auto& c : denied) {
    SCOPED_TRACE(std::string(c.label) + " " + std::string(c.action));
    EXPECT_EQ(action(c.label, c.action), rejected(kHubActionDenied));
  }
  // The refused "abort" and "logout" must not have closed the window on the way.
  EXPECT_TRUE(app.alive("hub"));
}

TEST_F(HubWindow, CallersAreCheckedAfterTheirArguments) {
  // The window is still "main" but its page is not the dashboard, which is enough to deny the
  // caller. The two calls after it show that a missing or mistyped argument is reported first,
  // even to such a caller.
  app.show("main", "https://app.example.test/auth/sso");
  EXPECT_EQ(action("main", "open"), rejected("HUB_ACCESS_DENIED"));
  EXPECT_EQ(app.call("main", "hub_window_action", json::object()),
            rejected("invalid args `action` for command `hub_window_action`: command "
                     "hub_window_action missing required key action"));
  EXPECT_EQ(app.call("main", "hub_window_action", json{{"action", 1}}),
            rejected("invalid args `action` for command `hub_window_action`: invalid type: "
                     "integer `1`, expected a string"));
  app.show("main", kDashboard);
  // The reverse case: a page that is fine in the main window is denied in the hub window, so label
  // and page must fit together.
  app.show("hub", kDashboard);
  EXPECT_EQ(action("hub", "show"), rejected("HUB_ACCESS_DENIED"));
}

TEST_F(HubWindow, WithoutAHubFocusFailsAndClosesDoNothing) {
  EXPECT_EQ(action("main", "focus"), rejected(kHubWindowNotFound));
  // Closing is idempotent: without a hub it succeeds, sends no notice and writes no file. Only
  // "focus", which needs a window to act on, reports that there is none.
  EXPECT_EQ(action("main", "abort"), kNull);
  EXPECT_EQ(action("main", "logout"), kNull);
  EXPECT_TRUE(app.received("main", kHubEvent).empty());
  EXPECT_FALSE(std::filesystem::exists(app.geometry_path()));
}

TEST_F(HubWindow, TheHubPageShowsItselfAndBringsTheMainWindowForward) {
  open_hub();
  app.sim().clear_call_log();
  ASSERT_EQ(action("hub", "show"), kNull);
  // Unlike "focus" and a second "open" from the main page, this does not unminimize.
  EXPECT_EQ(app.actions("hub"), (std::vector<std::string>{"show hub", "set_focus hub"}));
  EXPECT_TRUE(app.sim().window("hub")->visible);

  ASSERT_EQ(action("hub", "main"), kNull);
  EXPECT_TRUE(app.sim().window("main")->focused);

  app.sim().inject_fault("set_focus", "hub", "focus refused");
  EXPECT_EQ(action("hub", "show"), rejected("focus refused"));
  // Bringing the hub forward from the main page goes through unminimize, so the error of that step
  // is the answer.
  app.sim().inject_fault("unminimize", "hub", "stuck");
  EXPECT_EQ(action("main", "focus"), rejected("stuck"));
}

TEST_F(HubWindow, DockingClosesWithTheGeometrySavedAndTwoNotices) {
  std::filesystem::create_directories(app.data_dir());
  open_hub();
  // The hub page goes with its window, so its own call is never answered.
  EXPECT_TRUE(app.call_from_closing_page("hub", "hub_window_action", {{"action", "docked"}}));
  EXPECT_FALSE(app.alive("hub"));
  // At scale 1 the logical values equal the physical ones: the docked position and the content
  // size.
  EXPECT_EQ(app.geometry_file(), R"({"x":1112.0,"y":50.0,"width":560.0,"height":900.0})");
  EXPECT_EQ(
      app.received("main", kHubEvent),
      (std::vector<json>{{{"kind", "closed"}, {"reason", "docked"}}, {{"kind", "destroyed"}}}));
}

TEST_F(HubWindow, TheSavedWidthShapesTheNextWindow) {
  struct Case {
    std::string_view file;
    std::uint32_t width;
  };
  // The third number of the array form is the width. A file that cannot be read as four numbers
  // gives the default of 560, even where its width alone would be usable.
  const Case cases[] = {
      {R"({"x":1,"y":2,"width":900,"height":4})", 900},
      {R"({"x":1,"y":2,"width":300,"height":4})", 420},
      {"[5,5,700,5]", 700},
      {R"({"x":1,"y":2,"width":900,"height":null})", 560},
      {R"({"x":1,"y":2,"width":900})", 560},
      {"not json", 560},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    app.write_geometry_file(c.file);
    ASSERT_EQ(action("main", "open"), kNull);
    EXPECT_EQ(app.sim().window("hub")->size.width, c.width);
    // The next row needs the hub gone to build a new one. This close rewrites the file, which is
    // why each row writes its own text first.
    ASSERT_EQ(action("main", "abort"), kNull);
  }
  // Round trip: the close wrote the last window's width back.
  app.place("main", {0, 50}, {1000, 900});
  app.write_geometry_file(R"({"x":1,"y":2,"width":640,"height":4})");
  ASSERT_EQ(action("main", "open"), kNull);
  ASSERT_EQ(action("main", "abort"), kNull);
  const auto saved = parse_geometry(app.geometry_file());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->width, 640);
  // 0 + 1000 + 12 = 1012. The file started with x = 1, so this value can only come from the close.
  EXPECT_EQ(saved->x, 1012);
}

TEST_F(HubWindow, AFailedSaveIsSilentAndAFailedDestroyIsAnswered) {
  // A folder where the file belongs: nothing is written and the close goes on.
  std::filesystem::create_directories(app.geometry_path());
  open_hub();
  ASSERT_EQ(action("main", "abort"), kNull);
  EXPECT_TRUE(std::filesystem::is_directory(app.geometry_path()));
  EXPECT_FALSE(app.alive("hub"));

  open_hub();
  // A failing scale query breaks the save. The answer below carries the text of the failed destroy
  // instead, so the save error was swallowed and the close went on.
  app.sim().inject_fault("scale_factor", "hub", "no scale");
  app.sim().inject_fault("destroy", "hub", "cannot destroy");
  EXPECT_EQ(action("main", "abort"), rejected("cannot destroy"));
  EXPECT_TRUE(app.alive("hub"));
  // The list covers both closes. The second has "closed" but no "destroyed", because "closed" is
  // sent before the window is destroyed, and "destroyed" only follows once the window is really
  // gone.
  EXPECT_EQ(app.received("main", kHubEvent),
            (std::vector<json>{{{"kind", "closed"}, {"reason", "abort"}},
                               {{"kind", "destroyed"}},
                               {{"kind", "closed"}, {"reason", "abort"}}}));
}

TEST_F(HubWindow, LogoutTearsThePreviewDownBeforeClosingTheHub) {
  open_hub();
  ASSERT_EQ(app.call("main", "open_file_preview",
                     json{{"file",
                           {{"id", "f"},
                            {"accountId", "a"},
                            {"name", "n.txt"},
                            {"description", ""},
                            {"mimeType", "text/plain"},
                            {"base64", "QQ=="}}}}),
            kNull);
  ASSERT_TRUE(app.alive("preview"));
  app.sim().clear_call_log();
  ASSERT_EQ(action("main", "logout"), kNull);

  // Taken over all windows, so it also proves that no window is shown or focused during logout.
  // The preview goes first.
  EXPECT_EQ(app.actions(), (std::vector<std::string>{"destroy preview", "destroy hub"}));
  // The file held for the preview is dropped along with its window.
  EXPECT_FALSE(app.app().try_state<PreviewState>()->entry.lock()->has_value());
  EXPECT_EQ(
      app.received("main", kHubEvent),
      (std::vector<json>{{{"kind", "closed"}, {"reason", "logout"}}, {{"kind", "destroyed"}}}));

  // Without a hub, logout still takes the preview away, and gives nothing the focus.
  ASSERT_EQ(app.call("main", "open_file_preview",
                     json{{"file", json::array({"g", "a", "n", "", "", ""})}}),
            kNull);
  app.sim().clear_call_log();
  ASSERT_EQ(action("main", "logout"), kNull);
  EXPECT_FALSE(app.alive("preview"));
  // The preview was opened this time with its file as an array of the same six fields by position,
  // and it is torn down just the same.
  EXPECT_EQ(app.actions(), std::vector<std::string>{"destroy preview"});
}

TEST_F(HubWindow, TheCloseButtonAsksThePagesUnlessTheProgramIsQuitting) {
  open_hub();
  app.listen("hub", kHubEvent);
  app.sim().request_close("hub");
  app.sim().settle();
  EXPECT_TRUE(app.alive("hub"));
  // The close is held back and put to both pages, so either may react; the window remains until an
  // action closes it.
  const std::vector<json> asked{{{"kind", "close-requested"}}};
  EXPECT_EQ(app.received("main", kHubEvent), asked);
  EXPECT_EQ(app.received("hub", kHubEvent), asked);

  // From here on the close is not held back and no question is sent, so the only further notice is
  // "destroyed".
  shell::mark_app_quitting(app.app());
  app.sim().request_close("hub");
  app.sim().settle();
  EXPECT_FALSE(app.alive("hub"));
  EXPECT_EQ(app.received("main", kHubEvent),
            (std::vector<json>{{{"kind", "close-requested"}}, {{"kind", "destroyed"}}}));
}

TEST_F(HubWindow, TheHubWindowStaysOnItsPageAndSendsLinksOut) {
  open_hub();
  const auto page = app.sim().page("hub");
  // The same host is not enough: other pages of the application are refused as well.
  for (std::string_view elsewhere : {"https://app.example.test/auth", "https://other.example.test/",
                                     "https://app.example.test/dashboard/chat"}) {
    (void)app.sim().load_page("hub", elsewhere);
    EXPECT_EQ(app.sim().page("hub"), page) << elsewhere;
  }
  ASSERT_TRUE(app.sim().load_page("hub", std::string(kHubPage) + "?view=2").has_value());
  // A changed query is allowed and loads a new document, so the page is no longer the one
  // remembered above.
  EXPECT_NE(app.sim().page("hub"), page);

  // No second window is made; the address is handed to the system to open instead.
  EXPECT_EQ(app.sim().request_new_window(*app.sim().page("hub"), "https://other.example.test/x"),
            framework::NewWindowResponse::deny);
  EXPECT_EQ(app.sim().opened_urls(), std::vector<std::string>{"https://other.example.test/x"});
}

// --- The relay ---------------------------------------------------------------------------------

class HubRelay : public HubWindow {
 protected:
  // The message may be any JSON value, so tests can also send what is not an object.
  Answer send(std::string_view label, const json& message) {
    return app.call(label, "hub_window_send", json{{"message", message}});
  }
};

TEST_F(HubRelay, DeliversAllowedKindsToTheOtherWindowOnly) {
  app.show("hub", kHubPage);
  app.listen("hub", kHubEvent);
  const json ready{{"kind", "ready"}, {"x", 1}};
  ASSERT_EQ(send("hub", ready), kNull);
  const json result{{"z", 1}, {"kind", "result"}, {"a", json::array({1, {{"b", 2}}, "é"})}};
  ASSERT_EQ(send("main", result), kNull);
  // Each side has exactly the message of the other: members besides "kind" come through as sent,
  // and the sender gets no copy of its own.
  EXPECT_EQ(app.received("main", kHubEvent), std::vector<json>{ready});
  EXPECT_EQ(app.received("hub", kHubEvent), std::vector<json>{result});

  // The kinds the main page may send. They share none with the hub's list below, so a kind also
  // tells the direction.
  for (auto kind :
       {"result", "barrier", "snapshot", "dock-applied", "disconnected", "local-file-result"}) {
    EXPECT_EQ(send("main", {{"kind", kind}}), kNull) << kind;
  }
  for (auto kind :
       {"dock", "view", "ready", "applied", "command", "barrier-result", "local-file-request"}) {
    EXPECT_EQ(send("hub", {{"kind", kind}}), kNull) << kind;
  }
}

TEST_F(HubRelay, RefusesWhatIsNotAnAllowedMessage) {
  app.show("hub", kHubPage);
  struct Case {
    std::string_view label;
    json message;
  };
  // Kinds of the wrong direction, a wrong case, a kind that is not a string, and values that are
  // not objects. The last three kinds are the program's own notices, which a page may not send in
  // its place.
  const std::vector<Case> cases = {
      {"main", {{"kind", "ready"}}},
      {"hub", {{"kind", "result"}}},
      {"hub", {{"kind", "Ready"}}},
      {"hub", {{"kind", 5}}},
      {"hub", json::object()},
      {"hub", "ready"},
      {"hub", json::array({"ready"})},
      {"hub", nullptr},
      {"hub", {{"kind", "closed"}}},
      {"main", {{"kind", "destroyed"}}},
      {"hub", {{"kind", "close-requested"}}},
  };
  // Both windows listen, so a refused message that was delivered anyway would show up in the
  // checks after the loop.
  app.listen("hub", kHubEvent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(send(c.label, c.message), rejected(kHubMessageDenied));
  }
  EXPECT_TRUE(app.received("main", kHubEvent).empty());
  EXPECT_TRUE(app.received("hub", kHubEvent).empty());
  EXPECT_EQ(app.call("main", "hub_window_send", json::object()),
            rejected("invalid args `message` for command `hub_window_send`: command "
                     "hub_window_send missing required key message"));
}

TEST_F(HubRelay, CapsTheCompactSizeAtFourMebibytes) {
  app.show("hub", kHubPage);
  app.listen("hub", kHubEvent);
  // {"kind":"result","p":""} is 24 bytes.
  const std::string fill(kMaxHubMessageBytes - 24, 'a');
  EXPECT_EQ(send("main", {{"kind", "result"}, {"p", fill}}), kNull);
  // The message before was exactly at the limit and passed; one byte more is refused. The next one
  // swaps an "a" for a line feed, so the string keeps its length but the JSON grows by a byte,
  // which is again one too many.
  EXPECT_EQ(send("main", {{"kind", "result"}, {"p", fill + "a"}}), rejected(kHubMessageDenied));
  // Escapes count as written: a line feed takes two bytes.
  EXPECT_EQ(send("main", {{"kind", "result"}, {"p", fill.substr(1) + "\n"}}),
            rejected(kHubMessageDenied));
  EXPECT_EQ(app.received("hub", kHubEvent).size(), 1u);

  // Numbers count as the page wrote them: {"kind":"result","n":[1e-7,1e+300],"p":""} is 42 bytes,
  // where dump() would write 1e-07.
  const std::string rest(kMaxHubMessageBytes - 42, 'a');
  const json numbers = json::array({1e-7, 1e300});
  // Exactly at the limit. Measured with dump(), 1e-07 would add a byte and the message would be
  // refused.
  EXPECT_EQ(send("main", {{"kind", "result"}, {"n", numbers}, {"p", rest}}), kNull);
  EXPECT_EQ(send("main", {{"kind", "result"}, {"n", numbers}, {"p", rest + "a"}}),
            rejected(kHubMessageDenied));
  EXPECT_EQ(app.received("hub", kHubEvent).size(), 2u);
}

TEST_F(HubRelay, NeedsTheOtherWindowOpenAndTheRightCaller) {
  // No hub is open yet. The kind is an allowed one, so only the missing window can be the reason.
  EXPECT_EQ(send("main", {{"kind", "result"}}), rejected(kHubPeerNotFound));
  // The size is checked before the peer.
  EXPECT_EQ(send("main", {{"kind", "result"}, {"p", std::string(kMaxHubMessageBytes, 'a')}}),
            rejected(kHubMessageDenied));
  open_hub();
  app.listen("hub", kHubEvent);
  EXPECT_EQ(send("main", {{"kind", "result"}}), kNull);
  // Just the message sent after opening: the one refused earlier was not kept for later delivery.
  EXPECT_EQ(app.received("hub", kHubEvent).size(), 1u);

  // The preview page has no grant, and its window fails the caller check too.
  app.show("preview", testing::kPreviewPage);
  EXPECT_EQ(send("preview", {{"kind", "ready"}}),
            rejected("Command hub_window_send not allowed by ACL"));
  // Called directly, past the permission check that stopped the page's call, to show that the
  // command itself also turns away a window that is neither of the two.
  EXPECT_EQ(hub_window_send(app.handle(), app.window("preview"), {{"kind", "ready"}}),
            std::unexpected(std::string("HUB_ACCESS_DENIED")));
}

}  // namespace
}  // namespace companion
