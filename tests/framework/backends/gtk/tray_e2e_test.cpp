// The tray's menus on GTK: items show their texts, a new text shows in the menu, and choosing an
// item reaches the application's menu listener with the item's id.
#include <optional>
#include <string>
#include <vector>

#include "framework/tray.hpp"
#include "tests/framework/backends/gtk/harness.hpp"

namespace framework::gtk::testing {
namespace {

// The test builds a small application whose setup step creates the menu items, then a menu from
// them, then the tray from that menu. It then reads and chooses items by id through control(), and
// the menu listener collects the ids it is told in a local vector.
class TrayTest : public GtkTest {};

TEST_F(TrayTest, MenuItemsShowTheirTextsAndReportChoices) {
  std::vector<std::string> chosen;
  std::optional<MenuItem> open;
  Builder builder;
  builder.on_menu_event([&](App&, const MenuEvent& event) { chosen.push_back(event.id); })
      .setup([&](App& app) -> std::expected<void, std::string> {
        auto first = MenuItem::create(app, "open", "Open Brambleton", true);
        auto second = MenuItem::create(app, "update", "Check for Updates…", false);
        auto third = MenuItem::create(app, "quit", "Quit Brambleton", true);
        // The three results are checked together, before any is dereferenced for the menu.
        if (!first || !second || !third) return std::unexpected(std::string("no menu item"));
        auto menu = Menu::with_items(app, {*first, *second, *third});
        if (!menu) return std::unexpected(menu.error().message);
        auto tray = TrayIconBuilder("main")
                        .menu(*menu)
                        .tooltip("Brambleton")
                        .menu_on_left_click(true)
                        .build(app);
        if (!tray) return std::unexpected(tray.error().message);
        // Kept for renaming the item later. It is set last, so a value in it also shows that setup
        // got past building the tray.
        open = *first;
        return {};
      });
  Context context;
  context.config.identifier = "org.example.gtk-tray-test";
  context.package_info.version = support::parse_version("1.0.0").value();
  start(std::move(builder), std::move(context));
  ASSERT_TRUE(open.has_value());

  EXPECT_EQ(control().menu_item_texts("open"), std::vector<std::string>{"Open Brambleton"});
  EXPECT_EQ(control().menu_item_texts("update"), std::vector<std::string>{"Check for Updates…"});
  // The text is set through the kept copy, and the item in the built menu must show it.
  ASSERT_TRUE(open->set_text("打开 Brambleton").has_value());
  EXPECT_EQ(control().menu_item_texts("open"), std::vector<std::string>{"打开 Brambleton"});

  EXPECT_TRUE(control().choose_menu_item("quit"));
  // The choice may reach the listener only after events are processed, so the test pumps until an
  // id arrives.
  ASSERT_TRUE(control().pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  // An id that no item has is reported as false.
  EXPECT_FALSE(control().choose_menu_item("missing"));
}

}  // namespace
}  // namespace framework::gtk::testing
