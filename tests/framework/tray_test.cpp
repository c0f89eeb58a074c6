// Menus and the tray icon: what the backend shows, relabelling through a shared item handle, the
// listeners that clicks reach, and failures answered as values.
#include "framework/tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using headless::TrayItemState;
using testing::make_context;
using testing::start;

// Drives menu items, a menu and a tray icon against a simulated desktop, which logs backend calls
// and can be told to fail one. build_tray() makes two items, then the menu, then the icon, and
// returns the first error, so a test can break the chain at a chosen stage. It fills the caller's
// vector on the way, and those handles still relabel the items once the menu is shown. Clicks go
// the other way, from the simulator to listeners set on the builder before the start.
std::expected<void, Error> build_tray(const App& app, std::vector<MenuItem>& items) {
  for (auto [id, text, enabled] :
       {std::tuple{"open", "Open", true}, std::tuple{"gone", "Unavailable", false}}) {
    auto item = MenuItem::create(app, id, text, enabled);
    if (!item) return std::unexpected(item.error());
    items.push_back(*item);
  }
  auto menu = Menu::with_items(app, items);
  if (!menu) return std::unexpected(menu.error());
  // The icon has a size but no pixels: the tests compare its 2 by 3 size only.
  auto tray = TrayIconBuilder("main")
                  .menu(std::move(*menu))
                  .tooltip("Tip")
                  .menu_on_left_click(true)
                  .icon(Icon{.width = 2, .height = 3, .rgba = {}})
                  .build(app);
  if (!tray) return std::unexpected(tray.error());
  return {};
}

TEST(Tray, TheBackendShowsTheIconWithItsMenuAndEachNewText) {
  auto test = start(Builder(), make_context({}));
  // The log is compared whole at the end, so it must hold nothing from the start of the
  // application.
  test.sim.clear_call_log();
  std::vector<MenuItem> items;
  ASSERT_TRUE(build_tray(test.app(), items).has_value());

  auto tray = test.sim.tray("main");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, "Tip");
  EXPECT_TRUE(tray->menu_on_left_click);
  EXPECT_EQ(tray->icon, (PhysicalSize{2, 3}));
  EXPECT_EQ(tray->items,
            (std::vector<TrayItemState>{{"open", "Open", true}, {"gone", "Unavailable", false}}));

  // A copy of the handle relabels the same item, in the menu as in the handle.
  MenuItem copy = items[0];
  ASSERT_TRUE(copy.set_text("Öffnen").has_value());
  EXPECT_EQ(items[0].text(), "Öffnen");
  EXPECT_EQ(test.sim.tray("main")->items[0].text, "Öffnen");
  // One relabelling makes one backend call, named by the item's id and not by its text. Reading
  // the text back adds no entry.
  EXPECT_EQ(test.sim.call_log(),
            (std::vector<std::string>{"create_menu_item open", "create_menu_item gone",
                                      "create_menu open,gone", "create_tray main",
                                      "set_menu_item_text open"}));
}

TEST(Tray, ItemsAreRelabelledFromAnyThread) {
  auto test = start(Builder(), make_context({}));
  std::vector<MenuItem> items;
  ASSERT_TRUE(build_tray(test.app(), items).has_value());
  std::expected<void, Error> result;
  bool finished = false;
  // The result is written before the closure is posted, and the closure sets the flag from the
  // main thread's queue, which this thread pumps. Once the flag is seen, the result is there to
  // read.
  std::jthread worker([&] {
    result = items[0].set_text("Elsewhere");
    test.app().run_on_main_thread([&] { finished = true; });
  });
  ASSERT_TRUE(test.sim.pump_until([&] { return finished; }));
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(test.sim.tray("main")->items[0].text, "Elsewhere");
}

TEST(Tray, FailuresAreAnsweredAndLeaveTheOldState) {
  struct Case {
    std::string operation;
    std::string label;
  };
  // A fault is matched by operation and label: an item's id, a menu's item ids joined by commas,
  // or the icon's id. With "gone" the first item has already been made when the second fails.
  const Case cases[] = {
      {"create_menu_item", "gone"}, {"create_menu", "open,gone"}, {"create_tray", "main"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    auto test = start(Builder(), make_context({}));
    test.sim.inject_fault(c.operation, c.label, "the desktop has no tray");
    std::vector<MenuItem> items;
    auto built = build_tray(test.app(), items);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message, "the desktop has no tray");
    EXPECT_FALSE(test.sim.tray("main").has_value());
  }

  auto test = start(Builder(), make_context({}));
  std::vector<MenuItem> items;
  ASSERT_TRUE(build_tray(test.app(), items).has_value());
  test.sim.inject_fault("set_menu_item_text", "open", "refused");
  EXPECT_EQ(items[0].set_text("New").error().message, "refused");
  // Handle and desktop must agree after a refusal: a handle that took the new text before the
  // backend answered would say "New" here.
  EXPECT_EQ(items[0].text(), "Open");
  EXPECT_EQ(test.sim.tray("main")->items[0].text, "Open");

  // One icon per id.
  auto again = TrayIconBuilder("main").build(test.app());
  // build_tray() let go of its own icon object when it returned, yet the id is still taken.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "a tray icon with id `main` already exists");
}

TEST(Tray, ClicksAndChoicesReachTheApplicationListeners) {
  // Declared before the application, so that it outlives the listeners that hold a reference to
  // it.
  std::vector<std::string> heard;
  Builder builder;
  builder.on_menu_event([&](App&, const MenuEvent& e) { heard.push_back("menu " + e.id); });
  builder.on_tray_icon_event([&](App&, const TrayIconEvent& e) {
    heard.push_back(e.kind == TrayIconEvent::Kind::double_click ? "double" : "other");
  });
  auto test = start(std::move(builder), make_context({}));
  test.sim.click_menu("open");
  test.sim.tray_event({.kind = TrayIconEvent::Kind::double_click});
  EXPECT_EQ(heard, (std::vector<std::string>{"menu open", "double"}));
}

}  // namespace
}  // namespace framework
