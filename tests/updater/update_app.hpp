// The program on the headless backend with its update service, as the update tests use it: the
// main window on a dashboard page listening to "brambleton:update", direct access to the
// service's state, and the records of its diagnostic log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/headless_app.hpp"
#include "updater/startup.hpp"

namespace updater::testing_support {

inline constexpr std::string_view kDashboard = fixtures::kDashboardUrl;
inline constexpr std::string_view kSignIn = "https://app.example.test/auth/login";

// The service starts as `options` say; by default without its background loop, so that a test
// moving virtual time on meets only the operations it starts itself.
inline UpdateServiceOptions without_background_checks() {
  return UpdateServiceOptions{
      .source = std::nullopt, .background_byte = std::nullopt, .background_checks = false};
}

class UpdateApp : public fixtures::HeadlessApp {
 public:
  explicit UpdateApp(UpdateServiceOptions options = without_background_checks(),
                     const std::function<void(const std::filesystem::path&)>& prepare = {})
      : fixtures::HeadlessApp(
            std::string(fixtures::kTestOrigin), prepare,
            [options](framework::App& app) { app.manage<UpdateServiceOptions>(options); }) {}

  Service& service() const {
    Service* service = app().try_state<Service>();
    EXPECT_NE(service, nullptr);
    return *service;
  }

  // Changes the state as a flow's own transition would: counted and announced.
  void edit(const std::function<void(ServiceState&)>& change) const {
    service().transition(app(), Logged::no, change);
  }

  // Registers a listener for `event` on the window's current page, as the page bridge does.
  void listen(std::string_view label, std::string_view event = kUpdateEvent) {
    auto answer =
        call(label, "plugin:event|listen",
             nlohmann::json{
                 {"event", event}, {"target", {{"kind", "Any"}}}, {"handler", next_handler_++}});
    ASSERT_TRUE(answer.resolved) << answer;
  }

  // The update events the window's current page has received, oldest first.
  std::vector<nlohmann::json> received(std::string_view label) const {
    return HeadlessApp::received(label, kUpdateEvent);
  }
  using HeadlessApp::received;

  std::filesystem::path preferences_path() const { return data_dir() / kPreferencesFileName; }

  std::vector<nlohmann::json> log_records() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(data_dir() / kDiagnosticLogFileName);
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  // The state as a page sees it in an event.
  static nlohmann::json as_page_sees(const UpdateState& state) {
    return nlohmann::json(update_state_to_json(state));
  }

 private:
  std::uint64_t next_handler_ = 1;
};

}  // namespace updater::testing_support
