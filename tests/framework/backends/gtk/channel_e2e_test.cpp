// The GTK backend end to end with a framework application of its own: the command channel in a
// real page, events, sub-frames, documents that go away, and the top-level navigation policy.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/framework/backends/gtk/harness.hpp"

namespace framework::gtk::testing {
namespace {

using nlohmann::json;

constexpr const char* kPage = "<!doctype html><title>page</title><p>page</p>";

// A handler of three test commands: test_echo answers its arguments (bytes as a list), test_slow
// answers `tag` after `ms` milliseconds, from a worker, and test_text resolves with `text` as the
// answer's JSON text, whatever it holds.
bool handle(Invoke& call) {
  if (call.command == "test_echo") {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.body)) {
      call.responder.resolve(json{{"bytes", *bytes}}.dump());
    } else {
      call.responder.resolve(std::get<json>(call.body).dump());
    }
    return true;
  }
  if (call.command == "test_text") {
    const json& args = std::get<json>(call.body);
    // A page cannot write bytes that are not UTF-8, so it asks for them: a byte that never
    // starts a sequence and a sequence cut short, each one U+FFFD as the page's decoder makes it.
    call.responder.resolve(args.value("invalid_utf8", false) ? std::string("\"a\xff\xe2\x82"
                                                                           "b\"")
                                                             : args.value("text", ""));
    return true;
  }
  if (call.command == "test_slow") {
    const json args = std::get<json>(call.body);
    call.app.spawn([responder = call.responder, args] {
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
      responder.resolve(json(args.value("tag", "")).dump());
    });
    return true;
  }
  return false;
}

class ChannelTest : public GtkTest {
 protected:
  // Grants `commands` to window main on pages of `origin` only.
  static Context context_for(const std::string& origin, const std::vector<std::string>& commands) {
    Context context;
    context.config.product_name = "GTK Test";
    context.config.version = "1.0.0";
    context.config.identifier = "org.example.gtk-backend-test";
    context.package_info.name = "gtk-backend-test";
    context.package_info.version = support::parse_version("1.0.0").value();
    CompiledGrants grants;
    for (const auto& command : commands) {
      grants.allowed_by_command[command].push_back(
          ResolvedGrant{.context = ResolvedGrant::Context::remote,
                        .remote = origin,
                        .window_patterns = {"main"},
                        .webview_patterns = {},
                        .capability = "test"});
    }
    context.authority = Authority(builtin_manifests(), std::move(grants));
    return context;
  }

  // The application with one window `main` showing `first`; the navigation handler refuses
  // paths that contain "blocked" and every URL that is not https.
  void start_at(const std::string& first, const std::string& origin,
                std::vector<std::string> commands = {"test_echo", "test_slow", "test_text",
                                                     "test_unknown", "plugin:event|listen",
                                                     "plugin:event|unlisten"}) {
    Builder builder;
    builder.invoke_handler(handle).setup([this,
                                          first](App& app) -> std::expected<void, std::string> {
      WindowConfig config;
      config.label = "main";
      config.url = WebviewUrl{.kind = WebviewUrl::Kind::external, .value = first};
      config.title = "GTK test";
      auto window = WebviewWindowBuilder(app, config)
                        .on_navigation([this](const support::Url& url) {
                          records_.navigations.push_back(url.href());
                          return url.scheme() == "https" &&
                                 url.path().find("blocked") == std::string_view::npos;
                        })
                        .on_document_title_changed([this](const Window&, const std::string& title) {
                          records_.titles.push_back(title);
                        })
                        .build();
      if (!window) return std::unexpected(window.error().message);
      return {};
    });
    start(std::move(builder), context_for(origin, std::move(commands)));
    wait_loaded();
  }
};

TEST_F(ChannelTest, ChannelObjectIsFrozenHiddenAndAloneInThePage) {
  server_->set("/dashboard/page", {kPage});
  start_at(server_->url("/dashboard/page"), server_->origin());
  const json shape = run(R"js(
    const d = Object.getOwnPropertyDescriptor(window, "__DESKTOP_CHANNEL__");
    return {
      frozen: Object.isFrozen(d.value), enumerable: d.enumerable, writable: d.writable,
      configurable: d.configurable, listed: Object.keys(window).includes("__DESKTOP_CHANNEL__"),
      members: Object.keys(d.value).sort(),
      relay: typeof window.__desktopRelay, handlers: typeof window.webkit,
    };)js");
  EXPECT_EQ(shape, (json{{"frozen", true},
                         {"enumerable", false},
                         {"writable", false},
                         {"configurable", false},
                         {"listed", false},
                         {"members", {"invoke", "registerCallback", "unregisterCallback"}},
                         {"relay", "undefined"},
                         {"handlers", "undefined"}}));
}

TEST_F(ChannelTest, CallsResolveOrRejectWithTheChannelsAnswer) {
  server_->set("/dashboard/page", {kPage});
  start_at(server_->url("/dashboard/page"), server_->origin());
  struct Case {
    const char* what;
    const char* call;
    json expected;
  };
  const Case cases[] = {
      {"arguments come back",
       R"(window.__DESKTOP_CHANNEL__.invoke("test_echo", {a: [1, "x", null]}))",
       {{"ok", true}, {"value", {{"a", {1, "x", nullptr}}}}}},
      {"no arguments are an empty object",
       R"(window.__DESKTOP_CHANNEL__.invoke("test_echo"))",
       {{"ok", true}, {"value", json::object()}}},
      {"typed arrays travel as bytes",
       R"(window.__DESKTOP_CHANNEL__.invoke("test_echo", new Uint8Array([0, 255, 7])))",
       {{"ok", true}, {"value", {{"bytes", {0, 255, 7}}}}}},
      {"an ungranted command is refused",
       R"(window.__DESKTOP_CHANNEL__.invoke("test_secret", {}))",
       {{"ok", false}, {"value", "Command test_secret not allowed by ACL"}}},
      {"a granted command nobody handles",
       R"(window.__DESKTOP_CHANNEL__.invoke("test_unknown", {}))",
       {{"ok", false}, {"value", "Command test_unknown not found"}}},
      {"too deep arguments are refused, not crashed on",
       R"(window.__DESKTOP_CHANNEL__.invoke("test_echo", JSON.parse("[".repeat(5000) + "]".repeat(5000))))",
       {{"ok", false}, {"value", "the call's arguments cannot be read: nested too deeply"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(settled(c.call)), c.expected) << c.what;
  }
  for (const auto& call : records_.calls) {
    EXPECT_EQ(call.page_url, server_->url("/dashboard/page"));
  }
}

// Calls made in one task leave together and their answers come back together; each call still
// gets its own answer exactly once, whether it is refused, faulty, answered at once or later.
TEST_F(ChannelTest, CallsMadeTogetherAreEachAnsweredOnceWithTheirOwnAnswer) {
  server_->set("/dashboard/page", {kPage});
  start_at(server_->url("/dashboard/page"), server_->origin());
  const json outcome = run(R"js(
    const channel = window.__DESKTOP_CHANNEL__;
    const settled = [];
    const calls = [];
    let answers = 0;
    for (let i = 0; i < 300; i++) {
      let call;
      switch (i % 6) {
        case 0: call = channel.invoke("test_echo", {n: i}); break;
        case 1: call = channel.invoke("test_secret", {n: i}); break;
        case 2: call = channel.invoke("test_slow", {ms: i % 5, tag: "slow " + i}); break;
        case 3: call = channel.invoke("test_echo", new Uint8Array([i % 256])); break;
        case 4: call = channel.invoke("test_echo", JSON.parse("[".repeat(300) + "]".repeat(300))); break;
        case 5: call = channel.invoke("test_text", {text: "[" + i + "]"}); break;
      }
      calls.push(call.then((value) => { answers++; return {ok: true, value}; },
                           (value) => { answers++; return {ok: false, value}; }));
    }
    const results = await Promise.all(calls);
    // Time for an answer that would come twice.
    await new Promise((resolve) => setTimeout(resolve, 200));
    return {results, answers};)js");
  ASSERT_EQ(outcome["answers"], json(300));
  const json& results = outcome["results"];
  ASSERT_EQ(results.size(), 300U);
  for (int i = 0; i < 300; ++i) {
    json expected;
    switch (i % 6) {
      case 0:
        expected = {{"ok", true}, {"value", {{"n", i}}}};
        break;
      case 1:
        expected = {{"ok", false}, {"value", "Command test_secret not allowed by ACL"}};
        break;
      case 2:
        expected = {{"ok", true}, {"value", "slow " + std::to_string(i)}};
        break;
      case 3:
        expected = {{"ok", true}, {"value", {{"bytes", {i % 256}}}}};
        break;
      case 4:
        expected = {{"ok", false},
                    {"value", "the call's arguments cannot be read: nested too deeply"}};
        break;
      case 5:
        expected = {{"ok", true}, {"value", {i}}};
        break;
    }
    EXPECT_EQ(results[static_cast<std::size_t>(i)], expected) << "call " << i;
  }
}

// Whatever text a command answers with reaches the page as the value it stands for; text that is
// not JSON rejects the call instead of leaving it unanswered or breaking its neighbours' answers.
TEST_F(ChannelTest, AnAnswersTextReachesThePageWhateverItHolds) {
  server_->set("/dashboard/page", {kPage});
  start_at(server_->url("/dashboard/page"), server_->origin());
  struct Case {
    const char* what;
    std::string text;
    json expected;
  };
  const Case cases[] = {
      {"quotes, backslashes and line separators",
       json("it's \\ \"quoted\" \u2028 \u2029 </script>").dump(),
       {{"ok", true}, {"value", "it's \\ \"quoted\" \u2028 \u2029 </script>"}}},
      {"JSON written over several lines",
       "{\n  \"a\": [\n    1,\n    \"x\\ny\"\n  ]\r\n}",
       {{"ok", true}, {"value", {{"a", {1, "x\ny"}}}}}},
      {"control characters",
       json(std::string("\x01\x1f\x7f", 3)).dump(),
       {{"ok", true}, {"value", std::string("\x01\x1f\x7f", 3)}}},
      {"text that is not JSON", "{not json", {{"ok", false}, {"value", "SyntaxError"}}},
  };
  for (const auto& c : cases) {
    // The call is made together with an echo, whose answer travels with it.
    const json outcome = run(R"js(
      const channel = window.__DESKTOP_CHANNEL__;
      const echo = channel.invoke("test_echo", {beside: true});
      let result;
      try { result = {ok: true, value: await channel.invoke("test_text", {text: )js" +
                             json(c.text).dump() + R"js(})}; }
      catch (e) { result = {ok: false, value: e instanceof SyntaxError ? "SyntaxError" : e}; }
      return {result, echo: await echo};)js");
    EXPECT_EQ(outcome["result"], c.expected) << c.what;
    EXPECT_EQ(outcome["echo"], (json{{"beside", true}})) << c.what;
  }
  EXPECT_EQ(run(settled(R"(window.__DESKTOP_CHANNEL__.invoke("test_text", {invalid_utf8: true}))")),
            (json{{"ok", true},
                  {"value",
                   "a\ufffd\ufffd"
                   "b"}}));
}

// The document's URL is read once for its token, but a document that moves within itself
// (history) is judged where it is when it calls.
TEST_F(ChannelTest, ACallCarriesWhereItsDocumentIsNow) {
  server_->set("/dashboard/page", {kPage});
  start_at(server_->url("/dashboard/page"), server_->origin());
  const char* const paths[] = {"/dashboard/page", "/dashboard/page", "/dashboard/moved?x=1",
                               "/dashboard/moved?x=1#part", "/dashboard/page"};
  for (const char* path : paths) {
    records_.calls.clear();
    EXPECT_EQ(run("history.replaceState(null, '', " + json(path).dump() +
                  "); return await window.__DESKTOP_CHANNEL__.invoke('test_echo', {p: 1});"),
              (json{{"p", 1}}))
        << path;
    ASSERT_EQ(records_.calls.size(), 1U) << path;
    EXPECT_EQ(records_.calls[0].page_url, server_->url(path)) << path;
  }
}

TEST_F(ChannelTest, ListenersReceiveEventsUntilTheyUnlisten) {
  server_->set("/dashboard/page", {kPage});
  start_at(server_->url("/dashboard/page"), server_->origin());
  const json id = run(R"js(
    const channel = window.__DESKTOP_CHANNEL__;
    window.received = [];
    window.callback = channel.registerCallback((event) => window.received.push(event));
    window.eventId = await channel.invoke("plugin:event|listen",
        {event: "test:ping", target: {kind: "Any"}, handler: window.callback});
    return window.eventId;)js");
  ASSERT_TRUE(id.is_number());

  ASSERT_TRUE(app().emit("test:ping", json{{"n", 1}}).has_value());
  ASSERT_TRUE(app().emit("test:other", json{{"n", 9}}).has_value());
  ASSERT_TRUE(
      control().pump_until([&] { return run("return window.received.length") == json(1); }));
  EXPECT_EQ(run("return window.received[0]"),
            (json{{"event", "test:ping"}, {"id", id}, {"payload", {{"n", 1}}}}));

  run(R"js(
    await window.__DESKTOP_CHANNEL__.invoke("plugin:event|unlisten", {event: "test:ping", eventId: window.eventId});
    window.__DESKTOP_CHANNEL__.unregisterCallback(window.callback);
    return true;)js");
  ASSERT_TRUE(app().emit("test:ping", json{{"n", 2}}).has_value());
  // An answer queued after the emit arrives after the event would have.
  run(R"(return await window.__DESKTOP_CHANNEL__.invoke("test_echo", {}))");
  EXPECT_EQ(run("return window.received.length"), json(1));
}

TEST_F(ChannelTest, AFrameOfAnotherOriginCannotCall) {
  other_->set("/frame", {R"html(<!doctype html><title>Frame</title><script>
    const results = {};
    results.channel = typeof window.__DESKTOP_CHANNEL__;
    results.handlers = typeof window.webkit;
    try { top.__DESKTOP_CHANNEL__.invoke("test_echo", {from: "frame"}); results.top = "reached"; }
    catch (e) { results.top = e.name; }
    try {
      top.document.dispatchEvent(new CustomEvent("desktop-channel:request",
          {detail: '1a"test_echo"{"from":"frame"}'}));
      results.topDocument = "reached";
    } catch (e) { results.topDocument = e.name; }
    document.dispatchEvent(new CustomEvent("desktop-channel:request",
        {detail: '2a"test_echo"{"from":"frame"}'}));
    top.postMessage({i: 3, c: "test_echo", a: {from: "frame"}}, "*");
    top.postMessage({results: results}, "*");
  </script>)html"});
  server_->set(
      "/dashboard/host",
      {"<!doctype html><title>Host</title><script>"
       "addEventListener('message', (e) => { if (e.data.results) window.frame = e.data.results; });"
       "</script><iframe src='" +
       other_->url("/frame") + "'></iframe>"});
  start_at(server_->url("/dashboard/host"), server_->origin());
  ASSERT_TRUE(
      control().pump_until([&] { return run("return window.frame !== undefined") == json(true); }));
  EXPECT_EQ(run("return window.frame"), (json{{"channel", "undefined"},
                                              {"handlers", "undefined"},
                                              {"top", "SecurityError"},
                                              {"topDocument", "SecurityError"}}));
  // A call of the page itself, answered after anything the frame might have sent.
  EXPECT_EQ(run(R"(return await window.__DESKTOP_CHANNEL__.invoke("test_echo", {from: "page"}))"),
            (json{{"from", "page"}}));
  ASSERT_EQ(records_.calls.size(), 1U);
  EXPECT_EQ(records_.calls[0].page_url, server_->url("/dashboard/host"));
  // Sub-frames reach neither the navigation handler (the host page was the program's own choice,
  // so nothing asked it at all) nor the title handler.
  EXPECT_EQ(records_.navigations, std::vector<std::string>{});
  for (const auto& title : records_.titles) EXPECT_NE(title, "Frame");
}

TEST_F(ChannelTest, AnswersForADocumentThatWentAwayAreDropped) {
  server_->set("/dashboard/one", {kPage});
  server_->set("/dashboard/two", {kPage});
  start_at(server_->url("/dashboard/one"), server_->origin());
  // The first document's call 1 is answered after it has gone; the second document's call 1 is
  // still waiting then, and must get its own answer.
  run(R"js(window.__DESKTOP_CHANNEL__.invoke("test_slow", {ms: 500, tag: "old document"}); return 1;)js");
  const auto commits = control().commits("main");
  run(R"(location.href = "/dashboard/two"; return 1;)");
  wait_committed_after(commits);
  EXPECT_EQ(
      run(R"(return await window.__DESKTOP_CHANNEL__.invoke("test_slow", {ms: 1500, tag: "new document"}))"),
      json("new document"));
}

TEST_F(ChannelTest, ACallIsJudgedByItsOwnDocumentNotByTheOneLoading) {
  // Only the first server's pages may call test_echo. A page of the other origin calls while a
  // page of the first (which answers slowly) is loading, provisionally, into its window: started
  // by the page itself, or by the program (the engine then reports the new address at once).
  server_->set("/dashboard/slow",
               {kPage, "text/html; charset=utf-8", std::chrono::milliseconds(3000)});
  other_->set("/dashboard/page", {kPage});
  struct Case {
    const char* what;
    bool by_program;
  };
  const Case cases[] = {{"the page navigates", false}, {"the program navigates", true}};
  start_at(other_->url("/dashboard/page"), server_->origin());
  for (const auto& c : cases) {
    records_.calls.clear();
    const std::string target = server_->url("/dashboard/slow");
    std::string script = settled(R"(window.__DESKTOP_CHANNEL__.invoke("test_echo", {}))");
    if (c.by_program) {
      ASSERT_TRUE(app().get_window("main")->navigate(support::Url::parse(target).value()));
    } else {
      script = "location.href = " + json(target).dump() + ";" + script;
    }
    EXPECT_EQ(run(script), (json{{"ok", false}, {"value", "Command test_echo not allowed by ACL"}}))
        << c.what;
    ASSERT_EQ(records_.calls.size(), 1U) << c.what;
    EXPECT_EQ(records_.calls[0].page_url, other_->url("/dashboard/page")) << c.what;
    // Back to a page of the other origin for the next case.
    const auto commits = control().commits("main");
    ASSERT_TRUE(app().get_window("main")->navigate(
        support::Url::parse(other_->url("/dashboard/page")).value()));
    wait_committed_after(commits);
  }
}

TEST_F(ChannelTest, LocalPagesComeFromTheApplicationsAssetsUnderTheirOwnScheme) {
  Context context = context_for(server_->origin(), {});
  CompiledGrants grants;
  grants.allowed_by_command["test_echo"].push_back(
      ResolvedGrant{.context = ResolvedGrant::Context::local_pages,
                    .remote = {},
                    .window_patterns = {"main"},
                    .webview_patterns = {},
                    .capability = "local"});
  context.authority = Authority(builtin_manifests(), std::move(grants));
  context.assets = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/index.html") return "<!doctype html><title>Local</title><p>local";
    return std::nullopt;
  };
  WindowConfig config;
  config.label = "main";
  config.url = WebviewUrl{.kind = WebviewUrl::Kind::app, .value = "index.html"};
  context.config.windows = {config};
  Builder builder;
  builder.invoke_handler(handle);
  start(std::move(builder), std::move(context));
  wait_loaded();
  EXPECT_EQ(run("return [location.href, document.title]"),
            (json{"app://localhost/index.html", "Local"}));
  EXPECT_EQ(run(R"(return await window.__DESKTOP_CHANNEL__.invoke("test_echo", {local: true}))"),
            (json{{"local", true}}));
  EXPECT_EQ(run(R"js(
    try { const r = await fetch("app://localhost/missing.html"); return r.status; }
    catch (e) { return "failed"; })js"),
            json("failed"));
}

TEST_F(ChannelTest, ARefusedTopLevelNavigationKeepsTheDocument) {
  server_->set("/dashboard/page", {kPage});
  server_->set("/dashboard/blocked", {kPage});
  start_at(server_->url("/dashboard/page"), server_->origin());
  run("window.marker = 42; return 1;");
  const auto commits = control().commits("main");
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {
      {"a page the handler refuses", server_->url("/dashboard/blocked")},
      {"an address the engine cannot show", "mailto:someone@example.com"},
  };
  for (const auto& c : cases) {
    run("location.href = " + json(c.target).dump() + "; return 1;");
    ASSERT_TRUE(control().pump_until([&] {
      return !records_.navigations.empty() && records_.navigations.back() == c.target;
    })) << c.what;
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(run("return window.marker"), json(42)) << c.what;
    EXPECT_EQ(control().commits("main"), commits) << c.what;
    EXPECT_EQ(app().get_window("main")->url()->href(), server_->url("/dashboard/page")) << c.what;
  }
  // The document can still call.
  EXPECT_EQ(run(R"(return await window.__DESKTOP_CHANNEL__.invoke("test_echo", {still: true}))"),
            (json{{"still", true}}));
}

}  // namespace
}  // namespace framework::gtk::testing
