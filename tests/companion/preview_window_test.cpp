// The file-preview hand-over, read-back and teardown, and the preview window's sizing and
// placement.
#include "companion/preview_window.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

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
using testing::kPreviewPage;

// What a successful hand-over answers: the call resolves, and its value is null.
const Answer kNull{true, nullptr};

// A record that passes every check unless a test changes it. The default content "QQ==" is the
// single byte 'A', and the default name has a folder in it so that the window title shows only its
// last piece.
json file_json(std::string_view id,
               std::string_view base64 = "QQ==", std::string_view name = "docs/report.pdf") {
  return {{"id", id},
          {"accountId", "acct"},
          {"name", name},
          {"description", "Quarterly"},
          {"mimeType", "application/pdf"},
          {"base64", base64}};
}

// Takes the record by value, so the caller's copy stays as it was. Keys already in the record are
// overwritten and new ones are added.
json patched(json file, const json& changes) {
  file.update(changes);
  return file;
}

// The full size is 40 pixels taller than the work area while both start at the same corner, so a
// calculation that used the wrong one of the two would give a different height.
framework::Monitor monitor(framework::PhysicalPosition position, framework::PhysicalSize work_size,
                           double scale) {
  return {.name = "m",
          .position = position,
          .size = {work_size.width, work_size.height + 40},
          .work_area_position = position,
          .work_area_size = work_size,
          .scale_factor = scale};
}

// --- The record and the arithmetic -------------------------------------------------------------

TEST(PreviewFileRecord, ReadsTheObjectOrTheArrayFormAndWritesInDeclarationOrder) {
  // The extra "size" key is accepted and dropped: it does not appear in the text written back
  // below.
  const auto file = read_preview_file(patched(file_json("id-1"), {{"size", 12}}));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(to_json(*file).dump(),
            R"({"id":"id-1","accountId":"acct","name":"docs/report.pdf","description":"Quarterly",)"
            R"("mimeType":"application/pdf","base64":"QQ=="})");
  EXPECT_EQ(read_preview_file(json::array(
                {"id-1", "acct", "docs/report.pdf", "Quarterly", "application/pdf", "QQ=="})),
            file);

  struct Case {
    json value;
    std::string error;
  };
  auto without_mime = file_json("x");
  without_mime.erase("mimeType");
  // The array form needs exactly six elements, with a different message for too few and too many.
  // In ["a", 1] the wrong type of the second element is reported before the short length is.
  const Case cases[] = {
      {patched(file_json("x"), {{"name", 5}}), "invalid type: integer `5`, expected a string"},
      {without_mime, "missing field `mimeType`"},
      {json::array({"a", "b", "c", "d", "e"}),
       "invalid length 5, expected struct PreviewFile with 6 elements"},
      {json::array({"a", "b", "c", "d", "e", "f", "g"}),
       "invalid length 7, expected fewer elements in array"},
      {json::array({"a", 1}), "invalid type: integer `1`, expected a string"},
      {"file", "invalid type: string \"file\", expected struct PreviewFile"},
      {nullptr, "invalid type: null, expected struct PreviewFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(read_preview_file(c.value), std::unexpected(c.error));
  }
}

// Both slash and backslash separate pieces, whichever comes last. A name that ends in a separator
// has an empty last piece, so only the suffix remains.
TEST(PreviewTitle, IsTheLastPieceOfTheNameAndTheSuffix) {
  EXPECT_EQ(preview_title("a/b/c.pdf"), "c.pdf · Brambleton");
  EXPECT_EQ(preview_title("dir\\x.txt"), "x.txt · Brambleton");
  EXPECT_EQ(preview_title("a\\b/c"), "c · Brambleton");
  EXPECT_EQ(preview_title("plain"), "plain · Brambleton");
  EXPECT_EQ(preview_title("x/"), " · Brambleton");
}

TEST(PreviewPlacement, SizesANewWindowFromTheMainTemplateAndTheMonitor) {
  framework::WindowConfig main_template;
  main_template.width = 1280;
  main_template.height = 840;
  main_template.min_width = 800;
  main_template.min_height = 600;
  framework::WindowConfig bare = main_template;
  bare.min_width.reset();
  bare.min_height.reset();
  struct Case {
    const framework::WindowConfig& config;
    double scale;
    framework::PhysicalSize work_area;
    PreviewSizes expected;
  };
  // The physical height is the template height times the scale, capped by the work area: 840 ×
  // 1.25 = 1050 becomes 1032. The logical height is that divided by the scale less 40, and at
  // least 1, so a 30 pixel area gives 1 and not -10. The width is the smaller of 1280 and the
  // logical area width: 1366 / 1.15 is about 1188. Minimums never exceed the resulting size, and
  // without any in the template they start from 640 by 480.
  const Case cases[] = {
      {main_template, 1, {1920, 1040}, {840, 1280, 800, 800, 600}},
      {main_template, 1.5, {2560, 1400}, {1260, 1280, 800, 800, 600}},
      {main_template, 1, {1024, 728}, {728, 1024, 688, 800, 600}},
      {main_template, 1.25, {1920, 1032}, {1032, 1280, 1032 / 1.25 - 40, 800, 600}},
      {main_template, 1.15, {1366, 1000}, {966, 1366 / 1.15, 966 / 1.15 - 40, 800, 600}},
      {main_template, 1, {1920, 41}, {41, 1280, 1, 800, 1}},
      {main_template, 1, {1920, 30}, {30, 1280, 1, 800, 1}},
      {bare, 1, {600, 400}, {400, 600, 360, 600, 360}},
      {bare, 1, {1920, 1040}, {840, 1280, 800, 640, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.scale << " " << c.work_area.width << "x" << c.work_area.height);
    const auto sizes = preview_sizes(c.config, monitor({0, 0}, c.work_area, c.scale));
    EXPECT_EQ(sizes.height_physical, c.expected.height_physical);
    EXPECT_DOUBLE_EQ(sizes.width, c.expected.width);
    EXPECT_DOUBLE_EQ(sizes.height, c.expected.height);
    EXPECT_DOUBLE_EQ(sizes.min_width, c.expected.min_width);
    EXPECT_DOUBLE_EQ(sizes.min_height, c.expected.min_height);
  }
}

TEST(PreviewPlacement, CentresOverTheMainWindowInsideTheWorkArea) {
  struct Case {
    std::string_view name;
    Rect main;
    Rect area;
    double width;
    double height;
    framework::PhysicalPosition expected;
  };
  const Rect hd{0, 0, 1920, 1040};
  // Half the difference in size is added to the main window's corner: -8 + (1936 - 1280) / 2 =
  // 320. The sum is rounded once at the end, so -1000 + 0.5 = -999.5 gives -1000. At the far edge
  // 1460 is cut to 1920 - 1280 = 640. When the preview is larger than the area, the area's near
  // edge wins, which keeps the top left corner visible.
  const Case cases[] = {
      {"maximised main", {-8, 0, 1936, 1048}, hd, 1280, 840, {320, 104}},
      {"halves round away from zero", {0, 0, 1021, 100}, hd, 1000, 79, {11, 11}},
      {"negative half", {-1000, 0, 101, 1040}, {-1920, 0, 1920, 1040}, 100, 840, {-1000, 100}},
      {"larger than the area", {100, 100, 800, 600}, {0, 0, 1024, 728}, 1280, 840, {0, 0}},
      {"clamped to the far edges", {1700, 900, 800, 600}, hd, 1280, 840, {640, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(center_over_main(c.main, c.area, c.width, c.height), c.expected);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A position that is not a number falls back to the work area's own corner, here 30,40, instead
  // of reaching the integer conversion's 0.
  EXPECT_EQ(center_over_main({nan, nan, 100, 100}, {30, 40, 1920, 1040}, 10, 10),
            (framework::PhysicalPosition{30, 40}));
}

TEST(PreviewNavigation, KeepsTheWindowOnItsOwnPage) {
  const auto bound = support::Url::parse(std::string(kPreviewPage) + "?id=first").value();
  struct Case {
    std::string_view target;
    bool allowed;
  };
  // Only the query and the fragment may differ from the bound address. Scheme, user info and the
  // exact path must match, so even a trailing slash is refused.
  const Case cases[] = {
      {"https://app.example.test/dashboard/preview-window?id=second", true},
      {"https://app.example.test/dashboard/preview-window#page=2", true},
      {"https://app.example.test/dashboard/preview-window/", false},
      {"https://app.example.test/dashboard/hub-window", false},
      {"https://app.example.test/auth", false},
      {"https://u:p@app.example.test/dashboard/preview-window", false},
      {"http://app.example.test/dashboard/preview-window", false},
      {"blob:https://app.example.test/1234", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(allow_preview_navigation(bound, support::Url::parse(c.target).value()), c.allowed);
  }
}

// --- The commands ------------------------------------------------------------------------------

class PreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A maximised-looking main window on the default 1920×1040 work area.
    app.place("main", {-8, 0}, {1936, 1048});
  }

  // The record travels under the "file" key, the argument name that the command's error messages
  // quote. The label selects the window whose page makes the call.
  Answer open(std::string_view label, const json& file) {
    return app.call(label, "open_file_preview", json{{"file", file}});
  }
  // The preview page as the preview window now shows it (its document after the hand-over).
  Answer read(std::string_view id) {
    return app.call("preview", "read_file_preview", json{{"id", id}});
  }
  // The pointer is dereferenced unchecked, so the state must already be registered with the app
  // when a test calls this.
  PreviewState& state() { return *app.app().try_state<PreviewState>(); }
  // The lock is held only until the end of this expression, so a command that is called afterwards
  // can take it again.
  bool has_entry() { return state().entry.lock()->has_value(); }

  CompanionApp app;
};

TEST_F(PreviewWindow, OpensReadsBackAndClosesAFile) {
  // Drops the calls made while the app was set up, so the exact list below holds the steps of this
  // hand-over alone.
  app.sim().clear_call_log();
  ASSERT_EQ(open("main", file_json("a b")), kNull);
  const auto preview = app.sim().window("preview");
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->url, "https://app.example.test/dashboard/preview-window?id=a+b");
  EXPECT_EQ(preview->title, "report.pdf · Brambleton");
  EXPECT_TRUE(preview->visible);
  EXPECT_TRUE(preview->focused);
  // preview_sizes gives a logical height of 800 for this monitor, yet the finished window is 840
  // high: the set_size step after creation brings the outer height to the template's.
  EXPECT_EQ(preview->size, (framework::PhysicalSize{1280, 840}));
  EXPECT_EQ(preview->position, (framework::PhysicalPosition{320, 104}));
  // The order matters: the window is put at the work area's corner and resized first, and centred
  // only then, because centring depends on the final outer size. It is shown and focused last,
  // once it is in place.
  EXPECT_EQ(app.actions("preview"),
            (std::vector<std::string>{
                "create preview https://app.example.test/dashboard/preview-window?id=a+b",
                "set_position preview 0,0", "set_size preview 1280x840",
                "set_position preview 320,104", "show preview", "set_focus preview"}));
  // The same scripts as the main window's pages, the page bridge last.
  const auto scripts = app.sim().init_scripts(*app.sim().page("preview"));
  EXPECT_EQ(scripts, app.sim().init_scripts(*app.sim().page("main")));
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(), page_calls::kPageBridgeScript);

  // The whole record, keys in declaration order on the wire, as often as asked.
  const auto wire =
      app.sim().invoke(*app.sim().page("preview"), "read_file_preview", json{{"id", "a b"}});
  ASSERT_TRUE(wire.has_value() && wire->ok);
  // This compares the raw text and so checks the key order, which the comparison of parsed objects
  // on the next line ignores.
  EXPECT_EQ(wire->json, to_json(*read_preview_file(file_json("a b"))).dump());
  EXPECT_EQ(read("a b"), (Answer{true, file_json("a b")}));
  // The identifier must match exactly: a change of case, a trailing space, a prefix and an empty
  // string are all refused, with the same message.
  for (std::string_view other : {"A B", "a b ", "a", ""}) {
    EXPECT_EQ(read(other), rejected(kPreviewFileUnavailable)) << other;
  }

  // The command destroys the very window whose page is calling it, hence the helper for a closing
  // page. The stored record must go with the window, and the main window, which opened it, gets
  // the focus back.
  ASSERT_TRUE(app.call_from_closing_page("preview", "close_file_preview"));
  EXPECT_FALSE(app.alive("preview"));
  EXPECT_FALSE(has_entry());
  EXPECT_TRUE(app.sim().window("main")->focused);
}

// A new window's outer height becomes Hp whatever its frame, and it is centred at its outer size.
TEST_F(PreviewWindow, SizesAFramedWindowSoThatItsOuterHeightIsTheTemplates) {
  using framework::PhysicalPosition;
  using framework::PhysicalSize;
  struct Case {
    std::string_view name;
    double scale;
    PhysicalSize work_area;
    PhysicalPosition main_position;
    PhysicalSize main_size;
    framework::headless::WindowFrame frame;
    std::string set_size;
    PhysicalSize outer;
    PhysicalPosition position;
  };
  // The frame is taken off the height only: 840 - 31 - 8 = 801, while the content keeps its 1280
  // and the outer width grows to 1296. Centring uses that outer width: -8 + (1936 - 1296) / 2 =
  // 312. In the second case 966 - 37 - 8 = 921, the outer width 1382 exceeds the area's 1366, so x
  // stays at 0, and y is (1000 - 966) / 2 = 17.
  const Case cases[] = {
      {"scale 1",
       1,
       {1920, 1040},
       {-8, 0},
       {1936, 1048},
       {8, 31, 8, 8},
       "set_size preview 1280x801",
       {1296, 840},
       {312, 104}},
      // Hp = round(840 × 1.15) = 966; the frame is wider than the room beside the content.
      {"scale 1.15",
       1.15,
       {1366, 1000},
       {0, 0},
       {1366, 1000},
       {8, 37, 8, 8},
       "set_size preview 1366x921",
       {1382, 966},
       {0, 17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.sim().set_monitors({monitor({0, 0}, c.work_area, c.scale)});
    // Monitors, frame and main window must be set before the hand-over, since the new window is
    // measured and centred while the command runs.
    app.sim().set_frame("preview", c.frame);
    app.place("main", c.main_position, c.main_size);
    app.sim().clear_call_log();
    ASSERT_EQ(open("main", file_json("x")), kNull);
    const auto actions = app.actions("preview");
    // Stops the test here on a wrong count, because the next line indexes into the list.
    ASSERT_EQ(actions.size(), 6u);
    EXPECT_EQ(actions[2], c.set_size);
    const auto preview = app.sim().window("preview");
    EXPECT_EQ(preview->outer_size, c.outer);
    EXPECT_EQ(preview->position, c.position);
    // Without this the next round would find a window to reuse, and a reused window is moved but
    // not resized.
    close_preview_window(app.handle(), false);
  }
}

TEST_F(PreviewWindow, EncodesTheIdentifierAsAFormValue) {
  // The space becomes a plus, so a real plus has to become %2B. The characters * - . _ pass
  // unchanged, ~ does not, and é is written as its two UTF-8 bytes.
  ASSERT_EQ(open("main", file_json("a b&c=d~*-._é/+")), kNull);
  EXPECT_EQ(app.sim().window("preview")->url,
            "https://app.example.test/dashboard/preview-window?id=a+b%26c%3Dd%7E*-._%C3%A9%2F%2B");
  // Only the address carries the encoded form; the stored record is looked up by the original
  // identifier.
  EXPECT_EQ(read("a b&c=d~*-._é/+").resolved, true);
}

TEST_F(PreviewWindow, ASecondHandOverReplacesTheFileAndReusesTheWindow) {
  ASSERT_EQ(open("main", file_json("first")), kNull);
  ASSERT_TRUE(app.window("preview").minimize().has_value());
  // Adds a second monitor to the right at scale 1.5, and the main window moves onto it. A new
  // window there would be 840 × 1.5 = 1260 high, so an unchanged 840 below shows that reuse skips
  // the sizing.
  app.sim().set_monitors(
      {framework::headless::default_monitor(), monitor({1920, 0}, {2560, 1400}, 1.5)});
  app.place("main", {2000, 100}, {1600, 1000});
  app.sim().clear_call_log();

  ASSERT_EQ(open("main", file_json("second", "QQ==", "q4\\notes.txt")), kNull);
  const auto preview = app.sim().window("preview");
  EXPECT_EQ(preview->url, "https://app.example.test/dashboard/preview-window?id=second");
  EXPECT_EQ(preview->title, "notes.txt · Brambleton");
  EXPECT_FALSE(preview->minimized);
  EXPECT_TRUE(preview->focused);
  EXPECT_EQ(preview->size, (framework::PhysicalSize{1280, 840}));  // not resized
  // Centred with the size it already has: 2000 + (1600 - 1280) / 2 = 2160 and 100 + (1000 - 840) /
  // 2 = 180.
  EXPECT_EQ(preview->position, (framework::PhysicalPosition{2160, 180}));
  // No create and no set_size: the existing window gets the new title and address, then is shown
  // and restored from its minimized state before it is moved and focused.
  EXPECT_EQ(app.actions("preview"),
            (std::vector<std::string>{
                "set_title preview notes.txt · Brambleton",
                "navigate preview https://app.example.test/dashboard/preview-window?id=second",
                "show preview", "unminimize preview", "set_position preview 2160,180",
                "set_focus preview"}));

  // There is room for one record only, so the second hand-over makes the first identifier
  // unreadable. Reading does not use the record up, as the repeated read below shows.
  EXPECT_EQ(read("first"), rejected(kPreviewFileUnavailable));
  const Answer second{true, file_json("second", "QQ==", "q4\\notes.txt")};
  EXPECT_EQ(read("second"), second);
  EXPECT_EQ(read("second"), second);
}

TEST_F(PreviewWindow, RefusesFilesOutsideTheBounds) {
  struct Case {
    std::string_view name;
    std::string key;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"empty id", "id", ""},
      {"id of 129 bytes", "id", std::string(129, 'i')},
      {"id of 43 three-byte characters", "id",
       [] {
         std::string text;
         // The euro sign takes three bytes in UTF-8, so 43 of them make 129 bytes. That is one
         // over the limit of 128, which shows that the limit counts bytes and not characters.
         for (int i = 0; i < 43; ++i) text += "€";
         return text;
       }()},
      {"empty account", "accountId", ""},
      {"account of 257 bytes", "accountId", std::string(257, 'a')},
      {"empty name", "name", ""},
      {"name of 4097 bytes", "name", std::string(4097, 'n')},
      {"description of 8193 bytes", "description", std::string(8193, 'd')},
      {"media type of 257 bytes", "mimeType", std::string(257, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One field at a time is changed in an otherwise valid record, so each refusal can only come
    // from that field.
    EXPECT_EQ(open("main", patched(file_json("ok"), {{c.key, c.value}})),
              rejected(kPreviewInvalidFile));
  }
  // Refusal comes before any window is built or any record is stored.
  EXPECT_FALSE(app.alive("preview"));
  EXPECT_FALSE(has_entry());

  // The upper bounds themselves are accepted, and empty content is an empty file.
  auto largest = file_json(std::string(128, 'i'), "");
  // Description and media type may be empty, unlike the identifier, the account and the name.
  largest.update({{"accountId", std::string(256, 'a')},
                  {"name", std::string(4096, 'n')},
                  {"description", ""},
                  {"mimeType", ""}});
  EXPECT_EQ(open("main", largest), kNull);
}

TEST_F(PreviewWindow, RefusesBase64ThatIsNotStrictAndCanonical) {
  // Among these are missing or surplus padding, padding in the middle, white space and the
  // URL-safe characters - and _. "QR==" has the right shape, but R leaves set bits that belong to
  // no byte, so a second spelling of the same content is refused.
  for (std::string_view text :
       {"QQ", "QQ=", "QR==", "QQ==QQ==", "QQ =", "Q-==", "Q_==", "QUJD\n", "=QQQ", "QQ==="}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(open("main", file_json("x", text)), rejected(kPreviewInvalidData));
  }
  EXPECT_FALSE(app.alive("preview"));
  EXPECT_EQ(open("main", file_json("x", "QUJD")), kNull);
}

TEST_F(PreviewWindow, MeasuresTheDecodedSizeAgainstThirtyTwoMebibytes) {
  // Through the body: the wire adds nothing here but time.
  const auto main = app.window("main");
  auto handle = app.handle();
  PreviewFile file = *read_preview_file(file_json("big"));
  file.base64.assign(kMaxPreviewBase64, 'A');  // no padding: 33554433 bytes
  EXPECT_EQ(open_file_preview(handle, main, file),
            std::unexpected(std::string(kPreviewFileTooLarge)));
  // One character over the limit on the text gives a different error from content that decodes to
  // too many bytes: the length of the text is checked as a bound of the record, like those of the
  // other fields.
  file.base64.push_back('A');
  EXPECT_EQ(open_file_preview(handle, main, file),
            std::unexpected(std::string(kPreviewInvalidFile)));
  file.base64.resize(kMaxPreviewBase64);
  // One padding character takes one byte off the decoded size, which lands exactly on 32 × 1024 ×
  // 1024. The 'A' before it stands for zero bits, so the text is still canonical.
  file.base64.back() = '=';  // 33554432 bytes
  EXPECT_EQ(open_file_preview(handle, main, file), page_calls::CommandResult<>());
  EXPECT_TRUE(has_entry());
}

TEST_F(PreviewWindow, ArgumentsAreReadBeforeTheCallerCheck) {
  // From this page a hand-over is denied, so an argument error in the answers below proves that
  // the arguments were read first.
  app.show("main", "https://app.example.test/auth/sso");
  auto file = file_json("x");
  file["name"] = 5;
  EXPECT_EQ(open("main", file),
            rejected("invalid args `file` for command `open_file_preview`: invalid type: integer "
                     "`5`, expected a string"));
  file.erase("mimeType");
  file["name"] = "n";
  EXPECT_EQ(open("main", file),
            rejected("invalid args `file` for command `open_file_preview`: missing field "
                     "`mimeType`"));
  EXPECT_EQ(app.call("main", "open_file_preview", json::object()),
            rejected("invalid args `file` for command `open_file_preview`: command "
                     "open_file_preview missing required key file"));
  // With valid arguments on the same page, the refusal of the caller finally shows.
  EXPECT_EQ(open("main", file_json("x")), rejected("HUB_ACCESS_DENIED"));

  app.show("preview", kPreviewPage);
  EXPECT_EQ(app.call("preview", "read_file_preview", json::object()),
            rejected("invalid args `id` for command `read_file_preview`: command "
                     "read_file_preview missing required key id"));
  // The trailing slash makes this a different page from the preview page, so both commands refuse
  // it, and the refused close leaves the window standing.
  app.show("preview", "https://app.example.test/dashboard/preview-window/");
  EXPECT_EQ(read("x"), rejected("PREVIEW_ACCESS_DENIED"));
  EXPECT_EQ(app.call("preview", "close_file_preview"), rejected("PREVIEW_ACCESS_DENIED"));
  EXPECT_TRUE(app.alive("preview"));
}

TEST_F(PreviewWindow, OnlyTheMainAndHubPagesHandFilesOverAndOnlyThePreviewReads) {
  app.show("preview", kPreviewPage);
  EXPECT_EQ(open("preview", file_json("x")),
            rejected("Command open_file_preview not allowed by ACL"));
  auto handle = app.handle();
  // Called directly, the function has no permission list in front of it, so this reaches its own
  // check of the caller. The read from the main window below is tried in the same two ways.
  EXPECT_EQ(open_file_preview(handle, app.window("preview"), *read_preview_file(file_json("x"))),
            std::unexpected(std::string("HUB_ACCESS_DENIED")));
  EXPECT_EQ(app.call("main", "read_file_preview", json{{"id", "x"}}),
            rejected("Command read_file_preview not allowed by ACL"));
  EXPECT_EQ(read_file_preview(app.window("main"), state(), "x"),
            std::unexpected(std::string("PREVIEW_ACCESS_DENIED")));
}

TEST_F(PreviewWindow, ClosingBringsTheOpenerForward) {
  // The hub hands the file over this time, so closing must bring back the hub and not the main
  // window.
  app.show("hub", kHubPage);
  ASSERT_EQ(open("hub", file_json("h")), kNull);
  app.sim().clear_call_log();
  ASSERT_TRUE(app.call_from_closing_page("preview", "close_file_preview"));
  EXPECT_TRUE(app.sim().window("hub")->visible);
  EXPECT_TRUE(app.sim().window("hub")->focused);
  // Shown first, so that the focus goes to a window that is on screen.
  EXPECT_EQ(app.actions(),
            (std::vector<std::string>{"destroy preview", "show hub", "set_focus hub"}));

  // The hub has gone by the time the preview closes: the main window instead.
  ASSERT_EQ(open("hub", file_json("h")), kNull);
  // The opener is destroyed while the preview is still open, so the teardown has to cope with a
  // remembered window that no longer exists.
  ASSERT_TRUE(app.window("hub").destroy().has_value());
  app.sim().settle();
  app.sim().request_close("preview");  // the close button: the same teardown
  app.sim().settle();
  EXPECT_FALSE(app.alive("preview"));
  EXPECT_FALSE(has_entry());
  EXPECT_TRUE(app.sim().window("main")->focused);

  // Nothing to close: the main window is still brought forward.
  ASSERT_TRUE(app.window("main").hide().has_value());
  close_preview_window(app.handle(), true);
  EXPECT_TRUE(app.sim().window("main")->visible);
  EXPECT_TRUE(app.sim().window("main")->focused);
}

TEST_F(PreviewWindow, SigningOutInTheMainWindowTakesThePreviewAway) {
  ASSERT_EQ(open("main", file_json("x")), kNull);
  // Loading a sign-in page in the main window is enough: no command is called, yet both the window
  // and the stored record go.
  ASSERT_TRUE(app.sim().load_page("main", "https://app.example.test/auth/sso").has_value());
  app.sim().settle();
  EXPECT_FALSE(app.alive("preview"));
  EXPECT_FALSE(has_entry());
}

TEST_F(PreviewWindow, AFailedWindowStepTearsThePreviewDown) {
  struct Case {
    std::string_view name;
    std::function<void()> arrange;
    std::string expected;
  };
  // The faults strike at different stages. A refused resize comes after the window has been
  // created, so that window has to be destroyed again. In the faulted steps the caller gets the
  // error text of the failing step unchanged.
  const std::vector<Case> cases = {
      {"primary monitor unreadable while building",
       [&] { app.sim().inject_fault("primary_monitor", "main", "P"); }, "P"},
      {"build refused", [&] { app.sim().inject_fault("create", "preview", "no webview"); },
       "no webview"},
      {"resize refused", [&] { app.sim().inject_fault("set_size", "preview", "cannot resize"); },
       "cannot resize"},
      {"no monitor at all", [&] { app.sim().set_monitors({}); }, std::string(kNoMonitorForPreview)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(open("main", file_json("x")), rejected(c.expected));
    EXPECT_FALSE(app.alive("preview"));
    EXPECT_FALSE(has_entry());
    // Faults and monitors go back to normal, so that one case cannot cause the failure of the
    // next.
    app.sim().clear_faults();
    app.sim().set_monitors({framework::headless::default_monitor()});
  }

  // Reusing: the main window on no monitor is not looked for elsewhere; the older window goes.
  ASSERT_EQ(open("main", file_json("x")), kNull);
  // The window now spans x from -5000 to -4000, wholly outside the only monitor, which begins at
  // 0.
  app.place("main", {-5000, 0}, {1000, 900});
  EXPECT_EQ(open("main", file_json("y")), rejected(kMainMonitorNotFound));
  EXPECT_FALSE(app.alive("preview"));
  EXPECT_FALSE(has_entry());

  // Building uses the primary monitor when the main window is on none.
  ASSERT_EQ(open("main", file_json("z")), kNull);
  // The centre over the main window would be x = -5000 + (1000 - 1280) / 2 = -5140, which is
  // clamped to 0 on the primary monitor; y is (900 - 840) / 2 = 30.
  EXPECT_EQ(app.sim().window("preview")->position, (framework::PhysicalPosition{0, 30}));

  // A hand-over from the hub while the main window is gone.
  app.show("hub", kHubPage);
  ASSERT_TRUE(app.window("main").destroy().has_value());
  app.sim().settle();
  // The hub may hand files over, but the preview is sized and placed from the main window, so
  // without it the command fails and leaves neither window nor record.
  EXPECT_EQ(open("hub", file_json("h")), rejected("Main window was not found"));
  EXPECT_FALSE(app.alive("preview"));
  EXPECT_FALSE(has_entry());
}

TEST_F(PreviewWindow, ABrokenStateLockRefusesAndTheTeardownStillRuns) {
  ASSERT_EQ(open("main", file_json("x")), kNull);
  // From here on the stored record cannot be reached through its lock. has_entry() takes the same
  // lock, so the checks below look at the windows and the answers alone.
  state().entry.poison();
  EXPECT_EQ(open("main", file_json("y")), rejected(kPreviewStateUnavailable));
  EXPECT_EQ(read("x"), rejected(kPreviewStateUnavailable));
  // The refused hand-over must not have touched the window: it still shows the first file's
  // address.
  EXPECT_EQ(app.sim().window("preview")->url,
            "https://app.example.test/dashboard/preview-window?id=x");
  // Closing must not depend on the lock, or a broken one would leave the user with a preview that
  // cannot be closed by its own command.
  ASSERT_TRUE(app.call_from_closing_page("preview", "close_file_preview"));
  EXPECT_FALSE(app.alive("preview"));
  EXPECT_TRUE(app.sim().window("main")->focused);
}

}  // namespace
}  // namespace companion
