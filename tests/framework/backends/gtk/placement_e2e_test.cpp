// The companion windows on a real desktop: the program on the GTK backend under a window manager
// that draws frames, with the windows measured as the X server has them. The hub docks beside the
// main window with the same outer height, the preview is centred over it with the template's outer
// height, and a page without a title leaves the window's own.
#include <webkit2/webkit2.h>

#include <cmath>
#include <optional>
#include <string>

#include "framework/backends/gtk/gobject.hpp"
#include "tests/framework/backends/gtk/program.hpp"
#include "tests/framework/backends/placements.hpp"
// Last: it brings Xlib's macros.
#include "tests/framework/backends/gtk/window_manager.hpp"

namespace framework::gtk::testing {
namespace {

using nlohmann::json;

// A rectangle as the X server has it, in pixels of the screen.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The toplevel whose webview shows a page at `path`.
GtkWidget* toplevel_showing(std::string_view path) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    auto* window = static_cast<GtkWidget*>(item->data);
    GtkWidget* child = gtk_bin_get_child(as<GtkBin>(window));
    if (child == nullptr || g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(child),
                                                       webkit_web_view_get_type()) == FALSE)
      continue;
    const char* uri = webkit_web_view_get_uri(as<WebKitWebView>(child));
    if (uri != nullptr && std::string_view(uri).find(path) != std::string_view::npos) {
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

// The window's frame (the window manager's window that holds it) and its content, as mapped.
struct Measured {
  ScreenRect outer;
  ScreenRect inner;
};

std::optional<Measured> measure(GtkWidget* window) {
  if (window == nullptr || !gtk_widget_get_mapped(window)) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(window);
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
  const ::Window client = gdk_x11_window_get_xid(gdk);
  ::Window frame = client;
  for (;;) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, frame, &root, &parent, &children, &count) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    if (parent == root) break;
    frame = parent;
  }
  const auto rect = [&](::Window which) -> std::optional<ScreenRect> {
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(display, which, &root, &x, &y, &width, &height, &border, &depth) == 0) {
      return std::nullopt;
    }
    int root_x = 0;
    int root_y = 0;
    ::Window ignored = 0;
    XTranslateCoordinates(display, which, root, 0, 0, &root_x, &root_y, &ignored);
    return ScreenRect{root_x - static_cast<int>(border), root_y - static_cast<int>(border),
                      static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
  };
  auto outer = rect(frame);
  auto inner = rect(client);
  if (!outer || !inner) return std::nullopt;
  return Measured{*outer, *inner};
}

class DesktopPlacementTest : public ProgramGtkTest {
 protected:
  static constexpr std::string_view kScreen = "1920x1080x24";

  void SetUp() override {
    // A screen with room for the main window's template, and a window manager on it.
    auto& display = VirtualDisplay::instance(kScreen);
    if (!display.running()) GTEST_SKIP() << "no Xvfb: " << display.problem();
    // The display is the process's; CTest runs each case in a process of its own.
    if (display.screen() != kScreen) GTEST_SKIP() << "another test opened a smaller display first";
    auto& manager = WindowManager::instance();
    if (!manager.running()) GTEST_SKIP() << "no window manager: " << manager.problem();
    ProgramGtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Pages without a title of their own.
    server_->set("/dashboard/hub-window", {"<!doctype html><p>hub"});
    server_->set("/dashboard/preview-window", {"<!doctype html><p>preview"});
    start_program();
  }

  // Waits until the window showing `path` is mapped and the window manager has stopped moving it.
  std::optional<Measured> wait_settled(std::string_view path) {
    std::optional<Measured> last;
    auto since = std::chrono::steady_clock::now();
    const bool done = control().pump_until([&] {
      auto now = measure(toplevel_showing(path));
      const auto time = std::chrono::steady_clock::now();
      if (!now || !last || !(now->outer == last->outer) || !(now->inner == last->inner)) {
        last = now;
        since = time;
        return false;
      }
      return time - since > std::chrono::milliseconds(300);
    });
    if (!done) return std::nullopt;
    return last;
  }

  // Puts the main window's content at this size and its frame at this place.
  std::optional<Measured> place_main(PhysicalPosition position, PhysicalSize size) {
    auto main = app().get_window("main");
    EXPECT_TRUE(main.has_value());
    if (!main) return std::nullopt;
    EXPECT_TRUE(main->set_size(size).has_value());
    EXPECT_TRUE(main->set_position(position).has_value());
    std::optional<Measured> measured;
    for (int tries = 0; tries < 10; ++tries) {
      measured = wait_settled("/dashboard/chat");
      if (measured && measured->outer.x == position.x && measured->outer.y == position.y &&
          measured->inner.width == static_cast<int>(size.width) &&
          measured->inner.height == static_cast<int>(size.height)) {
        break;
      }
    }
    EXPECT_TRUE(measured.has_value());
    if (measured) {
      EXPECT_EQ(measured->outer.x, position.x);
      EXPECT_EQ(measured->inner.height, static_cast<int>(size.height));
    }
    return measured;
  }

  json invoke(std::string_view command, const json& args) {
    return run(testing::settled("window.__BRAMBLETON_NATIVE__.invoke(" + json(command).dump() +
                                ", " + args.dump() + ")"));
  }
  std::string title(std::string_view label) { return app().get_window(label)->title().value(); }
};

TEST_F(DesktopPlacementTest, TheHubDocksBesideTheMainWindowWithItsOuterHeight) {
  // The desktop tests' placements of the main window, each with the side the hub takes.
  for (const auto& p : framework::testing::kMainPlacements) {
    SCOPED_TRACE(p.name);
    const auto main = place_main(p.position, p.inner);
    ASSERT_TRUE(main.has_value());
    // The window manager draws a frame, or this test would show nothing.
    ASSERT_GT(main->outer.height, main->inner.height);

    ASSERT_EQ(invoke("hub_window_action", {{"action", "open"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    ASSERT_EQ(invoke("hub_window_action", {{"action", "focus"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    const auto hub = wait_settled("/dashboard/hub-window");
    ASSERT_TRUE(hub.has_value());
    EXPECT_EQ(hub->outer.height, main->outer.height);
    EXPECT_EQ(hub->outer.y, main->outer.y);
    EXPECT_EQ(hub->outer.x, framework::testing::docked_hub_x(
                                p.hub, main->outer.x, main->outer.width, hub->outer.width, 12));
    EXPECT_EQ(hub->inner.width, 560);
    // What the program reads back agrees with the X server.
    auto window = app().get_window("hub");
    EXPECT_EQ(window->outer_size().value(),
              (PhysicalSize{static_cast<std::uint32_t>(hub->outer.width),
                            static_cast<std::uint32_t>(hub->outer.height)}));
    EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{hub->outer.x, hub->outer.y}));
    ASSERT_EQ(invoke("hub_window_action", {{"action", "abort"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(control().pump_until([&] { return !app().get_window("hub").has_value(); }));
  }

  // The hub page has no title: the window keeps its own. Once the page names it, an empty title or
  // a new document without one does not take that name away.
  ASSERT_EQ(invoke("hub_window_action", {{"action", "open"}}),
            (json{{"ok", true}, {"value", nullptr}}));
  wait_loaded("hub");
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(title("hub"), "Hub · Brambleton");
  run("document.title = 'Orders'; return 1", "hub");
  EXPECT_TRUE(control().pump_until([&] { return title("hub") == "Orders"; }));
  run("document.title = ''; return 1", "hub");
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(title("hub"), "Orders");
  const auto commits = control().commits("hub");
  run("location.href = '/dashboard/hub-window?view=2'; return 1", "hub");
  wait_committed_after(commits, "hub");
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(title("hub"), "Orders");
}

TEST_F(DesktopPlacementTest, ThePreviewIsCentredOverTheMainWindowWithTheTemplatesOuterHeight) {
  const auto main = place_main({200, 100}, {1000, 700});
  ASSERT_TRUE(main.has_value());
  ASSERT_GT(main->outer.height, main->inner.height);

  const json file{{"id", "f"},         {"accountId", "a"},         {"name", "notes.txt"},
                  {"description", ""}, {"mimeType", "text/plain"}, {"base64", "QQ=="}};
  ASSERT_EQ(invoke("open_file_preview", {{"file", file}}),
            (json{{"ok", true}, {"value", nullptr}}));
  const auto preview = wait_settled("/dashboard/preview-window");
  ASSERT_TRUE(preview.has_value());
  // The template's 840 logical pixels at scale 1, frame included; the content as wide as the
  // template.
  EXPECT_EQ(preview->outer.height, 840);
  EXPECT_EQ(preview->inner.width, 1280);
  const auto centre = [](int main_start, int main_length, int length, int area) {
    const double p = main_start + (main_length - length) * 0.5;
    return static_cast<int>(std::round(std::fmin(std::fmax(p, 0.0), std::fmax(area - length, 0))));
  };
  EXPECT_EQ(preview->outer.x, centre(main->outer.x, main->outer.width, preview->outer.width, 1920));
  EXPECT_EQ(preview->outer.y,
            centre(main->outer.y, main->outer.height, preview->outer.height, 1080));
  EXPECT_EQ(title("preview"), "notes.txt · Brambleton");
}

}  // namespace
}  // namespace framework::gtk::testing
