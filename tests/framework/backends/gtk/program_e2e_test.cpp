// The program itself on the GTK backend, in a real page of its web origin: the page bridge's
// globals, desktop_info, a refusal by the permission authority, events through the bridge, and the
// navigation policy handing a page of another origin to the opener.
#include <stdlib.h>

#include "context/app_context.hpp"
#include "shell/app_builder.hpp"
#include "tests/framework/backends/gtk/harness.hpp"

namespace framework::gtk::testing {
namespace {

using nlohmann::json;

class ProgramTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The program reads its web origin and its folders from the environment.
    ::setenv("NEXT_PUBLIC_WEB_BASE_URL", server_->origin().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    server_->set("/dashboard/chat", {"<!doctype html><title>Dashboard</title><p>dashboard"});
    auto context = context::create_app_context();
    ASSERT_TRUE(context.has_value()) << context.error();
    start(shell::make_builder(), std::move(*context));
    wait_loaded();
    ASSERT_EQ(run("return location.href"), json(server_->url("/dashboard/chat")));
  }
};

TEST_F(ProgramTest, BridgeGlobalsArePresentFrozenAndNotEnumerable) {
  for (const char* name : {"__BRAMBLETON_NATIVE__", "__BRAMBLETON_DESKTOP__"}) {
    const json shape = run(std::string("const name = ") + json(name).dump() + R"js(;
      const d = Object.getOwnPropertyDescriptor(window, name);
      return {
        frozen: Object.isFrozen(d.value), enumerable: d.enumerable, writable: d.writable,
        configurable: d.configurable, listed: Object.keys(window).includes(name),
        invoke: typeof d.value.invoke, listen: typeof d.value.listen,
      };)js");
    EXPECT_EQ(shape, (json{{"frozen", true},
                           {"enumerable", false},
                           {"writable", false},
                           {"configurable", false},
                           {"listed", false},
                           {"invoke", "function"},
                           {"listen", "function"}}))
        << name;
  }
}

TEST_F(ProgramTest, DesktopInfoResolvesWithTheRecord) {
  const json info = run(R"js(
    const info = await window.__BRAMBLETON_NATIVE__.invoke("desktop_info");
    return {keys: Object.keys(info), info: info};)js");
  EXPECT_EQ(info["keys"], (json{"kind", "isNative", "isDesktop", "platform", "arch", "appName",
                                "appVersion", "frameworkVersion", "updaterProtocolVersion"}));
  EXPECT_EQ(info["info"], (json{{"kind", "desktop"},
                                {"isNative", true},
                                {"isDesktop", true},
                                {"platform", "windows"},
                                {"arch", "x86_64"},
                                {"appName", "Brambleton"},
                                {"appVersion", "0.3.0-rc.8"},
                                {"frameworkVersion", std::string(kVersion)},
                                {"updaterProtocolVersion", 1}}));
}

TEST_F(ProgramTest, ARefusedCommandRejectsWithTheAuthoritysText) {
  EXPECT_EQ(
      run(settled(R"(window.__BRAMBLETON_NATIVE__.invoke("sync_tray_locale", {locale: "en"}))")),
      (json{{"ok", false}, {"value", "Command sync_tray_locale not allowed by ACL"}}));
}

TEST_F(ProgramTest, ListenReceivesEmittedEventsAndUnlistenStopsThem) {
  run(R"js(
    window.received = [];
    window.stop = await window.__BRAMBLETON_NATIVE__.listen("test:hello", (e) => window.received.push(e));
    return 1;)js");
  ASSERT_TRUE(app().emit("test:hello", json{{"n", 1}}).has_value());
  ASSERT_TRUE(
      control().pump_until([&] { return run("return window.received.length") == json(1); }));
  const json event = run("return window.received[0]");
  EXPECT_EQ(event["event"], "test:hello");
  EXPECT_EQ(event["payload"], (json{{"n", 1}}));

  run("await window.stop(); return 1;");
  ASSERT_TRUE(app().emit("test:hello", json{{"n", 2}}).has_value());
  // Answered after the second event would have been delivered.
  run(R"(return await window.__BRAMBLETON_NATIVE__.invoke("desktop_info"))");
  EXPECT_EQ(run("return window.received.length"), json(1));
}

TEST_F(ProgramTest, ANavigationToAnotherOriginIsRefusedAndHandedToTheOpener) {
  other_->set("/elsewhere", {"<!doctype html><title>Elsewhere</title>"});
  const auto commits = control().commits("main");
  const std::string target = other_->url("/elsewhere");
  run("window.marker = 7; location.href = " + json(target).dump() + "; return 1;");
  ASSERT_TRUE(control().pump_until([&] { return !records_.opened.empty(); }));
  EXPECT_EQ(records_.opened, std::vector<std::string>{target});
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(run("return window.marker"), json(7));
  EXPECT_EQ(control().commits("main"), commits);
  EXPECT_EQ(app().get_window("main")->url()->href(), server_->url("/dashboard/chat"));
}

}  // namespace
}  // namespace framework::gtk::testing
