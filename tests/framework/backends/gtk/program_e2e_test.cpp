// The program itself on the GTK backend, in a real page of its web origin: the page bridge's
// globals, desktop_info, a refusal by the permission authority, events through the bridge, and the
// navigation policy handing a page of another origin to the opener.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/framework/backends/gtk/program.hpp"

namespace framework::gtk::testing {
namespace {

using nlohmann::json;

// These tests drive the started program from both ends. Scripts sent with run() act in the main
// page and return JSON, while app(), control() and records_ show what reached the native side.
// SetUp starts the program and checks the page's address before a test body runs. Calls, events
// and navigations arrive asynchronously, so an expected effect is pumped for, while an effect that
// must not happen is checked after a settle() or a later round trip, often against a count taken
// beforehand.
class ProgramTest : public ProgramGtkTest {
 protected:
  void SetUp() override {
    ProgramGtkTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // looked for here before the program is started.
    if (IsSkipped() || HasFatalFailure()) return;
    start_program();
    ASSERT_EQ(run("return location.href"), json(server_->url("/dashboard/chat")));
  }
};

TEST_F(ProgramTest, BridgeGlobalsArePresentFrozenAndNotEnumerable) {
  for (const char* name : {"__BRAMBLETON_NATIVE__", "__BRAMBLETON_DESKTOP__"}) {
    // The name goes in as a JSON string, which is also a JavaScript literal, and the raw string
    // begins with the semicolon that ends that statement. The property's descriptor is read
    // because the value alone does not show the flags. Freezing protects the bridge object's
    // members; non-writable and non-configurable keep the page from replacing the global itself.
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
  // An array comparison, so the order of the record's fields counts here; the object comparison
  // below ignores order.
  EXPECT_EQ(info["keys"], (json{"kind", "isNative", "isDesktop", "platform", "arch", "appName",
                                "appVersion", "frameworkVersion", "updaterProtocolVersion"}));
  // The application version is a literal and has to change with the program's own, while the
  // framework version follows kVersion.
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

// settled() turns the promise's outcome into an object with ok and value, so the rejection comes
// back as data to compare.
TEST_F(ProgramTest, ARefusedCommandRejectsWithTheAuthoritysText) {
  EXPECT_EQ(
      run(settled(R"(window.__BRAMBLETON_NATIVE__.invoke("sync_tray_locale", {locale: "en"}))")),
      (json{{"ok", false}, {"value", "Command sync_tray_locale not allowed by ACL"}}));
}

TEST_F(ProgramTest, ListenReceivesEmittedEventsAndUnlistenStopsThem) {
  // The function that listen resolves to is kept on window, because a later script has to call it.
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

  // Awaited, so that unlistening has finished before the second event is emitted.
  run("await window.stop(); return 1;");
  ASSERT_TRUE(app().emit("test:hello", json{{"n", 2}}).has_value());
  // Answered after the second event would have been delivered.
  run(R"(return await window.__BRAMBLETON_NATIVE__.invoke("desktop_info"))");
  // Still 1: the event with n = 1 is the only one the page received.
  EXPECT_EQ(run("return window.received.length"), json(1));
}

TEST_F(ProgramTest, ANavigationToAnotherOriginIsRefusedAndHandedToTheOpener) {
  other_->set("/elsewhere", {"<!doctype html><title>Elsewhere</title>"});
  const auto commits = control().commits("main");
  const std::string target = other_->url("/elsewhere");
  // The marker lives in the current document's global object. Had the navigation gone through, a
  // new document would have replaced it, and reading the marker back would not give 7.
  run("window.marker = 7; location.href = " + json(target).dump() + "; return 1;");
  ASSERT_TRUE(control().pump_until([&] { return !records_.opened.empty(); }));
  EXPECT_EQ(records_.opened, std::vector<std::string>{target});
  // The opener has its address by now; this leaves time for a wrongly allowed navigation to commit
  // before the checks.
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(run("return window.marker"), json(7));
  EXPECT_EQ(control().commits("main"), commits);
  EXPECT_EQ(app().get_window("main")->url()->href(), server_->url("/dashboard/chat"));
}

// Counts the page calls of `command` that reached the core so far.
std::size_t calls_of(const Records& records, std::string_view command) {
  // Refused calls are counted too, as the tests below rely on; the count only says that the
  // command arrived, not that it did anything.
  return static_cast<std::size_t>(std::ranges::count_if(
      records.calls, [&](const ObservedCall& call) { return call.command == command; }));
}

TEST_F(ProgramTest, TheOpenersScriptCancelsTheLinksItTakesOverAndTheyOpenNothing) {
  struct Case {
    std::string name;
    std::string href;
    std::string target;
    std::string event_init;  // MouseEvent members, as script
    bool page_cancels_first;
    bool taken;
  };
  const std::string web = other_->url("/elsewhere");
  // A link is taken when it has target _blank or a ctrl or shift click, and its address is a web,
  // mailto or tel one. Alt, meta, a secondary button, another scheme or an earlier preventDefault
  // each leave it alone, even with _blank.
  const std::vector<Case> cases = {
      {"target _blank", web, "_blank", "{}", false, true},
      {"ctrl-click", web, "", "{ctrlKey: true}", false, true},
      {"shift-click", web, "", "{shiftKey: true}", false, true},
      {"mailto, target _blank", "mailto:someone@example.com", "_blank", "{}", false, true},
      {"tel, ctrl-click", "tel:+15550100", "", "{ctrlKey: true}", false, true},
      {"alt-click", web, "_blank", "{altKey: true}", false, false},
      {"meta-click", web, "_blank", "{metaKey: true}", false, false},
      {"secondary button", web, "_blank", "{button: 2}", false, false},
      {"plain click", web, "", "{}", false, false},
      {"ftp", "ftp://127.0.0.1/file", "_blank", "{}", false, false},
      {"javascript", "javascript:void 0", "_blank", "{}", false, false},
      {"already cancelled by the page", web, "_blank", "{}", true, false},
  };
  // Taking a link over makes a call that is refused. This counter shows at the end whether any
  // such rejection was left unhandled in the page.
  run(R"js(
    window.unhandled = 0;
    window.addEventListener("unhandledrejection", () => { window.unhandled++; });
    return 1;)js");
  const auto commits = control().commits("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since the calls of earlier cases stay in the records.
    const auto before = calls_of(records_, "plugin:opener|open_url");
    // The click lands on an element inside the link. A listener of the page's, after the opener's,
    // sees whether it cancelled the click, then cancels it so that no case leaves the page.
    const json cancelled =
        run("const href = " + json(c.href).dump() + ", target = " + json(c.target).dump() +
            ", cancelFirst = " + json(c.page_cancels_first).dump() + ";" +
            R"js(
      const link = document.createElement("a");
      link.href = href;
      if (target) link.target = target;
      const inner = link.appendChild(document.createElement("span"));
      document.body.appendChild(link);
      if (cancelFirst) link.addEventListener("click", (e) => e.preventDefault());
      let seen = null;
      const after = (e) => { seen = e.defaultPrevented; e.preventDefault(); };
      window.addEventListener("click", after);
      const init = Object.assign({bubbles: true, cancelable: true, button: 0}, )js" +
            c.event_init + R"js();
      inner.dispatchEvent(new MouseEvent("click", init));
      window.removeEventListener("click", after);
      link.remove();
      return seen;)js");
    // The page's listener notes the state before it cancels the click itself. For alt-click both
    // flags are false, so it must see false; for the case the page cancels first it sees true
    // although the opener did nothing.
    EXPECT_EQ(cancelled, json(c.taken || c.page_cancels_first));
    if (c.taken) {
      EXPECT_TRUE(control().pump_until(
          [&] { return calls_of(records_, "plugin:opener|open_url") == before + 1; }));
    } else {
      // A call that must not come cannot be waited for, so it gets a fixed time to show up.
      settle(std::chrono::milliseconds(150));
      EXPECT_EQ(calls_of(records_, "plugin:opener|open_url"), before);
    }
  }

  // Without any listener of the page's: the click's own default is cancelled too.
  run(R"js(
    for (const init of [{}, {ctrlKey: true}]) {
      const link = document.createElement("a");
      link.href = )js" +
      json(web).dump() + R"js(;
      link.target = "_blank";
      document.body.appendChild(link);
      link.dispatchEvent(new MouseEvent("click", Object.assign({bubbles: true, cancelable: true}, init)));
      link.remove();
    }
    return 1;)js");
  settle(std::chrono::milliseconds(500));
  EXPECT_TRUE(records_.opened.empty());  // the refused call opened nothing, nor did the engine
  EXPECT_EQ(control().commits("main"), commits);
  EXPECT_EQ(run("return location.href"), json(server_->url("/dashboard/chat")));
  // A link with target _blank that the engine had followed could have added a window.
  EXPECT_EQ(app().windows().size(), 1U);
  EXPECT_EQ(run("return window.unhandled"), json(0));
}

TEST_F(ProgramTest, AlertShowsNothingAndConfirmRejectsWithTheRefusal) {
  // alert is called without await and must return undefined at once; confirm gives a promise,
  // whose rejection the catch turns into data.
  const json outcome = run(R"js(
    const alerted = alert("x");
    let confirmed;
    try { confirmed = {ok: true, value: await confirm("x")}; }
    catch (e) { confirmed = {ok: false, value: e}; }
    return {alertReturnedUndefined: alerted === undefined, confirm: confirmed};)js");
  EXPECT_EQ(
      outcome,
      (json{{"alertReturnedUndefined", true},
            {"confirm",
             {{"ok", false}, {"value", "Command plugin:dialog|confirm not allowed by ACL"}}}}));
  // The page did not wait for the alert's call, so it may arrive after the script has returned.
  // The confirm call was already answered, so its count needs no pumping.
  ASSERT_TRUE(
      control().pump_until([&] { return calls_of(records_, "plugin:dialog|message") == 1; }));
  EXPECT_EQ(calls_of(records_, "plugin:dialog|confirm"), 1U);
  settle(std::chrono::milliseconds(200));
  EXPECT_TRUE(control().dialogs().empty());
}

}  // namespace
}  // namespace framework::gtk::testing
