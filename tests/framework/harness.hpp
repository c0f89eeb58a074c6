// Shared set-up for the framework tests: an application with one "main" window on a headless
// simulator in virtual time, and grants for the commands a test names.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/backends/headless/headless.hpp"
#include "support/url.hpp"

namespace framework {
// Readable failure output for answers.
inline void PrintTo(const InvokeAnswer& answer, std::ostream* os) {
  *os << (answer.ok ? "resolved " : "rejected ") << answer.json;
}
}  // namespace framework

namespace framework::testing {

inline support::Url url(std::string_view text) {
  return support::Url::parse(text).value();
}

inline WindowConfig window_config(std::string label, std::string asset = "index.html") {
  WindowConfig config;
  config.label = std::move(label);
  config.url = WebviewUrl{.kind = WebviewUrl::Kind::app, .value = std::move(asset)};
  config.title = "Brambleton";
  return config;
}

// Allows `commands` to the given windows on local pages, as capability "test-default", whatever
// the names (the framework's manifests are there for tests that add capabilities of their own).
inline Context make_context(std::vector<std::string> commands,
                            std::vector<std::string> windows = {"main"}) {
  Context context;
  context.config.product_name = "Brambleton Test";
  context.config.version = "1.2.3";
  context.config.identifier = "org.example.brambleton-test";
  context.config.windows = {window_config("main")};
  context.package_info.name = "brambleton-test";
  context.package_info.version = support::parse_version("1.2.3").value();
  CompiledGrants grants;
  for (const auto& command : commands) {
    grants.allowed_by_command[command].push_back(
        ResolvedGrant{.context = ResolvedGrant::Context::local_pages,
                      .remote = {},
                      .window_patterns = windows,
                      .webview_patterns = {},
                      .capability = "test-default"});
  }
  context.authority = Authority(builtin_manifests(), std::move(grants));
  return context;
}

struct TestApp {
  headless::Simulator sim;
  std::unique_ptr<Application> application;

  App& app() const { return application->handle(); }
  headless::Page page(std::string_view label = "main") const {
    auto page = sim.page(label);
    EXPECT_TRUE(page.has_value()) << label;
    return page.value_or(headless::Page{});
  }
  // The answer of a call from the window's current page; a failure to answer fails the test.
  InvokeAnswer call(std::string command, nlohmann::json args = nlohmann::json::object(),
                    std::string_view label = "main") const {
    return call_with(std::move(command), InvokeBody(std::move(args)), label);
  }
  InvokeAnswer call(std::string command, std::vector<std::uint8_t> bytes,
                    std::string_view label = "main") const {
    return call_with(std::move(command), InvokeBody(std::move(bytes)), label);
  }
  InvokeAnswer call_with(std::string command, InvokeBody body, std::string_view label) const {
    auto answer = sim.invoke(page(label), std::move(command), std::move(body));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
    return answer.value_or(InvokeAnswer{.ok = false, .json = "<no answer>"});
  }
};

// Builds the application on a fresh simulator and runs setup on this thread (the main thread).
inline TestApp start(Builder builder, Context context, bool run_setup = true,
                     headless::Options options = {}) {
  TestApp test{.sim = headless::Simulator(std::move(options)), .application = nullptr};
  auto built = builder.build(std::move(context), test.sim.backend());
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message);
  test.application = std::move(built).value();
  if (run_setup) {
    auto ready = test.application->setup();
    EXPECT_TRUE(ready.has_value()) << (ready ? "" : ready.error());
  }
  return test;
}

inline InvokeAnswer resolved(const nlohmann::json& value) {
  return InvokeAnswer{.ok = true, .json = value.dump()};
}
inline InvokeAnswer rejected(const nlohmann::json& reason) {
  return InvokeAnswer{.ok = false, .json = reason.dump()};
}

}  // namespace framework::testing
