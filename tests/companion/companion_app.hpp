// The program on the headless backend, with the main window on its dashboard and helpers to
// listen to events as a page, to place windows and to read the hub's geometry file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/headless_app.hpp"

namespace companion::testing {

inline constexpr std::string_view kDashboard = fixtures::kDashboardUrl;
inline constexpr std::string_view kHubPage = "https://app.example.test/dashboard/hub-window";
inline constexpr std::string_view kPreviewPage =
    "https://app.example.test/dashboard/preview-window";

class CompanionApp : public fixtures::HeadlessApp {
 public:
  CompanionApp() {
    EXPECT_TRUE(setup_result().has_value()) << setup_result().error();
    show("main", kDashboard);
  }

  // The handle that commands and listeners receive. Unlike app(), it does not keep the application
  // alive, so handlers that keep a copy make no reference cycle.
  framework::App handle() const { return *window("main").app(); }

  // A call from a page whose window goes away with it (the page closes itself): never answered.
  bool call_from_closing_page(std::string_view label, std::string command,
                              nlohmann::json body = nlohmann::json::object()) const {
    auto page = sim().page(label);
    if (!page) return false;
    const auto call = sim().start_invoke(*page, std::move(command), std::move(body));
    sim().settle();
    return call.page_gone() && !call.answered();
  }

  framework::Window window(std::string_view label) const {
    auto found = app().get_window(label);
    EXPECT_TRUE(found.has_value()) << label;
    return found.value_or(framework::Window(std::string(label), nullptr));
  }

  void place(std::string_view label, framework::PhysicalPosition position,
             framework::PhysicalSize size) const {
    ASSERT_TRUE(window(label).set_position(position).has_value());
    ASSERT_TRUE(window(label).set_size(size).has_value());
  }

  bool alive(std::string_view label) const {
    auto state = sim().window(label);
    return state && !state->destroyed;
  }

  // Registers a listener for `event` on the window's current page, as the page bridge does.
  void listen(std::string_view label, std::string_view event) {
    auto answer =
        call(label, "plugin:event|listen",
             nlohmann::json{
                 {"event", event}, {"target", {{"kind", "Any"}}}, {"handler", next_handler_++}});
    ASSERT_TRUE(answer.resolved) << answer;
  }

  std::filesystem::path geometry_path() const { return data_dir() / "hub-window.json"; }
  std::string geometry_file() const {
    std::ifstream in(geometry_path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_geometry_file(std::string_view bytes) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(geometry_path(), std::ios::binary) << bytes;
  }

  // The window operations that change something (reads left out) since the log was last cleared,
  // of one window or of all.
  std::vector<std::string> actions(std::string_view label = {}) const {
    return calls({"create", "show", "hide", "set_focus", "unminimize", "minimize", "set_title",
                  "set_position", "set_size", "set_min_size", "navigate", "destroy"},
                 label);
  }

 private:
  std::uint64_t next_handler_ = 1;
};

}  // namespace companion::testing
