// The program itself on the Win32 backend, in this process, with a per-user folder of its own: the
// hub docks beside the main window and the preview centres over it, measured as the desktop has
// them; and the tray's "Check for Updates…" against a loopback HTTPS update server walks its native
// dialogs, which the test answers, to the end an installation meets without a page to save its
// work.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "framework/detail/core.hpp"
#include "shell/app_builder.hpp"
#include "support/files.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/framework/backends/placements.hpp"
#include "tests/framework/backends/win32/harness.hpp"
#include "tests/updater/release_server.hpp"
#include "updater/service.hpp"

namespace framework::win32::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Frame {
  PhysicalPosition position;
  PhysicalSize size;
};

Frame frame_of(HWND window) {
  const RECT rect = visible_frame(window);
  return {{rect.left, rect.top},
          {static_cast<std::uint32_t>(rect.right - rect.left),
           static_cast<std::uint32_t>(rect.bottom - rect.top)}};
}

class Win32ProgramTest : public Win32Test {
 protected:
  void TearDown() override {
    Win32Test::TearDown();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // The program's per-user folder: its identifier's, made unique to this test.
  std::filesystem::path folder() {
    if (folder_.empty()) {
      identifier_ = "vorlane.brambleton.win32-test-" + std::to_string(::GetCurrentProcessId());
      folder_ = support::app_data_dir(identifier_).value();
      std::filesystem::create_directories(folder_);
    }
    return folder_;
  }

  void start_program() {
    auto context = context::create_app_context();
    ASSERT_TRUE(context.has_value()) << context.error();
    (void)folder();
    context->config.identifier = identifier_;
    start(shell::make_builder(), std::move(*context));
    ASSERT_TRUE(pump_until([&] { return control().window("main") != nullptr; }));
  }

  // A call of the window's current page, as its web view would hand it over.
  InvokeAnswer call(std::string_view label, std::string command, json args) {
    const support::Url url = window(label).url().value();
    std::optional<InvokeAnswer> answer;
    detail::core_of(app()).invoke(std::string(label), url, std::move(command),
                                  InvokeBody(std::move(args)),
                                  [&](InvokeAnswer given) { answer = std::move(given); });
    EXPECT_TRUE(pump_until([&] { return answer.has_value(); }));
    return answer.value_or(InvokeAnswer{false, "\"no answer\""});
  }

  std::string identifier_;
  std::filesystem::path folder_;
};

TEST_F(Win32ProgramTest, TheHubDocksBesideTheMainWindowAndThePreviewCentresOverIt) {
  start_program();
  const InvokeAnswer null_answer{true, "null"};
  const Window main = window("main");
  ASSERT_TRUE(main.show().has_value());
  const double scale = main.scale_factor().value();
  const auto area = main.current_monitor().value().value();
  const double area_left = area.work_area_position.x;
  const double area_width = area.work_area_size.width;

  // The desktop tests' placements of the main window, each with the side the hub takes.
  for (const auto& p : framework::testing::kMainPlacements) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(main.set_size(p.inner).has_value());
    ASSERT_TRUE(main.set_position(p.position).has_value());
    settle(100ms);
    const Frame outer = frame_of(control().window("main"));
    ASSERT_EQ(outer.position, p.position);
    ASSERT_EQ(call("main", "hub_window_action", {{"action", "open"}}), null_answer);
    ASSERT_EQ(call("main", "hub_window_action", {{"action", "focus"}}), null_answer);
    const HWND hub = control().window("hub");
    ASSERT_NE(hub, nullptr);
    settle(100ms);
    EXPECT_TRUE(::IsWindowVisible(hub));
    const Frame docked = frame_of(hub);
    const auto gap = static_cast<std::int32_t>(std::floor(12 * scale));
    EXPECT_EQ(docked.position.x,
              framework::testing::docked_hub_x(p.hub, outer.position.x,
                                               static_cast<std::int32_t>(outer.size.width),
                                               static_cast<std::int32_t>(docked.size.width), gap));
    EXPECT_EQ(docked.position.y, outer.position.y);
    EXPECT_EQ(docked.size.height, outer.size.height);
    EXPECT_EQ(client_size(hub).width, static_cast<std::uint32_t>(std::lround(560 * scale)));
    // What the program reads back agrees with the desktop.
    EXPECT_EQ(window("hub").outer_position().value(), docked.position);
    EXPECT_EQ(window("hub").outer_size().value(), docked.size);
    EXPECT_EQ(window("hub").title().value(), "Hub \xc2\xb7 Brambleton");
    ASSERT_EQ(call("main", "hub_window_action", {{"action", "abort"}}), null_answer);
    ASSERT_TRUE(pump_until([&] { return control().window("hub") == nullptr; }));
  }

  // The preview: the template's width, its outer height, centred over the main window.
  ASSERT_TRUE(main.set_size({1000, 700}).has_value());
  ASSERT_TRUE(main.set_position({200, 100}).has_value());
  settle(100ms);
  const Frame outer = frame_of(control().window("main"));
  const json file{{"id", "f"},         {"accountId", "a"},         {"name", "notes.txt"},
                  {"description", ""}, {"mimeType", "text/plain"}, {"base64", "QQ=="}};
  ASSERT_EQ(call("main", "open_file_preview", {{"file", file}}), null_answer);
  const HWND preview = control().window("preview");
  ASSERT_NE(preview, nullptr);
  settle(100ms);
  EXPECT_TRUE(::IsWindowVisible(preview));
  const Frame centred = frame_of(preview);
  EXPECT_EQ(centred.size.height, static_cast<std::uint32_t>(std::lround(840 * scale)));
  EXPECT_EQ(client_size(preview).width, static_cast<std::uint32_t>(std::lround(1280 * scale)));
  const auto centre = [](double start, double length, double size, double area_start,
                         double area_length) {
    const double p = start + (length - size) * 0.5;
    return static_cast<std::int32_t>(std::lround(
        std::fmin(std::fmax(p, area_start), area_start + std::fmax(area_length - size, 0))));
  };
  EXPECT_EQ(centred.position.x,
            centre(outer.position.x, outer.size.width, centred.size.width, area_left, area_width));
  EXPECT_EQ(centred.position.y, centre(outer.position.y, outer.size.height, centred.size.height,
                                       area.work_area_position.y, area.work_area_size.height));
  EXPECT_EQ(window("preview").title().value(), "notes.txt \xc2\xb7 Brambleton");
}

// Right after sign-in the notification area may not be there yet (Explorer starting, or too busy
// to answer): the program starts all the same, and its icon goes in when Explorer announces the
// area.
std::atomic<bool> notification_area_missing{true};
BOOL WINAPI notification_area_not_there_yet(DWORD message, PNOTIFYICONDATAW data) {
  if (message == NIM_ADD && notification_area_missing) return FALSE;
  return ::Shell_NotifyIconW(message, data);
}

TEST_F(Win32ProgramTest, StartsWithoutANotificationAreaAndAddsItsIconOnceThereIsOne) {
  notification_area_missing = true;
  options_.notify_icon = &notification_area_not_there_yet;
  start_program();
  const HWND tray = control().tray_window("main");
  ASSERT_NE(tray, nullptr);
  settle();
  EXPECT_FALSE(notification_area_holds(tray));
  EXPECT_FALSE(application_->exit_code().has_value());
  notification_area_missing = false;
  ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(pump_until([&] { return notification_area_holds(tray); }));
}

// The tray's update check, as a user meets it: the menu, the download question, the download,
// the installation's confirmation, and, with no page to save its work, the failure dialog.
TEST_F(Win32ProgramTest, TheTraysUpdateCheckWalksItsDialogsToTheUnansweredSave) {
  using updater::testing_support::ReleaseMaterial;
  using updater::testing_support::ReleaseServer;
  const ReleaseMaterial& material = ReleaseMaterial::get();
  ASSERT_TRUE(material.ready) << "no minisign material";
  ReleaseServer update_server;
  update_server.serve(update_server.release_manifest(material.signature), "preview");
  update_server.server().route(update_server.package_path(), {.body = material.package});
  const fixtures::ScopedEnv base("BRAMBLETON_DEV_UPDATE_BASE_URL", update_server.base_url());
  const fixtures::ScopedEnv key("BRAMBLETON_DEV_UPDATE_PUBKEY", material.key);
  const fixtures::ScopedEnv ca("BRAMBLETON_DEV_CA_FILE",
                               update_server.certificates().ca().string());
  // No automatic download, so that the check asks; no background checks meanwhile.
  std::ofstream(folder() / "updater-preferences.json")
      << R"({"schemaVersion":1,"channel":"preview","autoCheck":false,"autoDownload":false,)"
         R"("snoozedCandidate":null,"snoozedUntil":0,"expectedVersion":null})";
  start_program();

  MenuWatcher watcher([](const std::vector<std::wstring>& texts) -> std::optional<int> {
    const auto update = std::find(texts.begin(), texts.end(), L"Check for Updates\u2026");
    if (update == texts.end()) return std::nullopt;
    return static_cast<int>(update - texts.begin());
  });
  ::PostMessageW(control().tray_window("main"), kTrayMessage, 0,
                 MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));

  // Each box in turn, answered with OK while the loop runs.
  const auto answer = [&](std::wstring title, std::wstring text, std::vector<std::wstring> buttons,
                          std::chrono::seconds limit) {
    std::optional<ShownBox> box;
    EXPECT_TRUE(pump_until(
        [&] {
          auto boxes = message_boxes();
          if (!boxes.empty()) box = boxes.front();
          return box.has_value();
        },
        limit))
        << "no dialog: " << ::testing::PrintToString(text);
    if (!box) return;
    EXPECT_EQ(box->title, title);
    EXPECT_EQ(box->text, text);
    EXPECT_EQ(box->buttons, buttons);
    EXPECT_TRUE(click(*box, IDOK));
    EXPECT_TRUE(pump_until([&] { return message_boxes().empty(); }));
  };
  answer(L"Brambleton", L"Download Brambleton 1.4.0?", {L"OK", L"Cancel"}, 60s);
  answer(L"Software update",
         L"Install Brambleton 1.4.0, and restart? Your work will be saved first.",
         {L"OK", L"Cancel"}, 60s);
  // The save request reaches no page: ten seconds later the installation has failed.
  answer(L"Software update", L"UPDATE_SAVE_TIMEOUT", {L"OK"}, 60s);
  EXPECT_EQ(watcher.opened(), 1);

  auto* service = app().try_state<updater::Service>();
  ASSERT_NE(service, nullptr);
  const updater::UpdateState state = updater::state_snapshot(*service);
  EXPECT_EQ(state.status, updater::UpdateStatus::failed);
  EXPECT_EQ(state.error, "UPDATE_SAVE_TIMEOUT");
  EXPECT_FALSE(application_->exit_code().has_value()) << "no installer was started";
  const auto requests = update_server.server().requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [&](const auto& r) { return r.path == update_server.package_path(); }),
            1);
}

}  // namespace
}  // namespace framework::win32::testing
