// The deep-link component: which command lines it records and announces, what its listeners
// hear, and the desktop entry that makes the program the handler of its schemes.
#include "framework/deep_link.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/detail/backend.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using testing::make_context;
using testing::start;

Context deep_link_context() {
  Context context = make_context({});
  context.config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"brambleton"}}}}}}};
  return context;
}

Builder launched(std::vector<std::string> args, bool with_component = true) {
  Builder builder;
  if (with_component) builder.deep_link();
  builder.args(std::move(args));
  return builder;
}

std::vector<std::string> hrefs(const std::optional<std::vector<support::Url>>& urls) {
  std::vector<std::string> out;
  if (urls) {
    for (const auto& url : *urls) out.push_back(url.href());
  }
  return out;
}

TEST(DeepLinkComponent, ALaunchWithExactlyOneUrlOfTheSchemeIsRecordedAndAnnounced) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> announced;  // the one payload's URLs, if any
  };
  const Case cases[] = {
      {{"prog", "brambleton://open/x"}, {"brambleton://open/x"}},
      {{"prog", "BRAMBLETON://open/x"}, {"brambleton://open/x"}},
      {{"prog", "brambleton://open/a b"}, {"brambleton://open/a%20b"}},
      {{"prog"}, {}},
      {{"prog", "brambleton://a", "brambleton://b"}, {}},
      {{"prog", "https://example.com/"}, {}},
      {{"prog", "not a url"}, {}},
      {{"prog", "brambleton://\xff"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "<no argument>");
    auto test = start(launched({"prog"}), deep_link_context());
    DeepLink* component = test.app().deep_link();
    ASSERT_NE(component, nullptr);
    std::vector<std::string> payloads;
    component->on_open_urls([&](const std::string& payload) { payloads.push_back(payload); });

    component->handle_cli(c.args);
    EXPECT_EQ(hrefs(component->current_urls().value()), c.announced);
    if (c.announced.empty()) {
      EXPECT_TRUE(payloads.empty());
    } else {
      EXPECT_EQ(payloads, std::vector<std::string>{nlohmann::json(c.announced).dump()});
    }
  }
}

TEST(DeepLinkComponent, TheLaunchsOwnUrlIsRecordedBeforeAnyoneListens) {
  auto test = start(launched({"prog", "brambleton://open/x"}), deep_link_context());
  EXPECT_EQ(hrefs(test.app().deep_link()->current_urls().value()),
            std::vector<std::string>{"brambleton://open/x"});

  auto plain = start(launched({"prog"}), deep_link_context());
  EXPECT_FALSE(plain.app().deep_link()->current_urls().value().has_value());

  auto without = start(launched({"prog", "brambleton://x"}, false), deep_link_context());
  EXPECT_EQ(without.app().deep_link(), nullptr);
}

TEST(DeepLinkComponent, AListenerMayAskForTheCurrentUrls) {
  auto test = start(launched({"prog"}), deep_link_context());
  DeepLink* component = test.app().deep_link();
  std::vector<std::string> seen;
  component->on_open_urls(
      [&](const std::string&) { seen = hrefs(component->current_urls().value()); });
  component->handle_cli(std::vector<std::string>{"prog", "brambleton://x"});
  EXPECT_EQ(seen, std::vector<std::string>{"brambleton://x"});
}

TEST(DeepLinkComponent, RegistrationGoesThroughTheBackend) {
  auto test = start(launched({"prog"}), deep_link_context());
  test.sim.clear_call_log();
  EXPECT_TRUE(test.app().deep_link()->register_schemes().has_value());
  EXPECT_EQ(test.sim.call_log(), std::vector<std::string>{"register_url_schemes brambleton"});
  test.sim.inject_fault("register_url_schemes", "brambleton", "no desktop");
  EXPECT_EQ(test.app().deep_link()->register_schemes().error().message, "no desktop");
}

using fixtures::read_file;

TEST(SchemeRegistration, TheDesktopEntryNamesThisProgramForTheScheme) {
  fixtures::TempDir temp;
  fixtures::ScopedEnv data("XDG_DATA_HOME", temp.path().string());
  const detail::SchemeRegistration registration{
      .schemes = {"brambleton"}, .identifier = "vorlane.brambleton", .product_name = "Brambleton"};
  ASSERT_TRUE(detail::write_scheme_handler_entry(registration).has_value());
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(read_file(temp.path() / "applications" / "vorlane.brambleton.desktop"),
            detail::scheme_handler_entry(registration, program).value());
  EXPECT_EQ(detail::scheme_handler_entry(registration, "/opt/app/brambleton").value(),
            "[Desktop Entry]\nType=Application\nName=Brambleton\n"
            "Exec=\"/opt/app/brambleton\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/brambleton;\n");

  // Without XDG_DATA_HOME the entry goes below the home folder.
  fixtures::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  fixtures::ScopedEnv home("HOME", (temp.path() / "home").string());
  ASSERT_TRUE(detail::write_scheme_handler_entry(registration).has_value());
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "home/.local/share/applications" /
                                      "vorlane.brambleton.desktop"));
}

TEST(SchemeRegistration, NoCharacterOfThePathActsOnTheDesktopEntry) {
  const detail::SchemeRegistration registration{
      .schemes = {"brambleton"}, .identifier = "id", .product_name = "B"};
  struct Case {
    std::string path;
    std::string exec;  // the Exec line as written
  };
  const Case cases[] = {
      {"/opt/my app/b", "Exec=\"/opt/my app/b\" %u"},
      {"/opt/a\"b", "Exec=\"/opt/a\\\\\"b\" %u"},
      {"/opt/$HOME/`id`", "Exec=\"/opt/\\\\$HOME/\\\\`id\\\\`\" %u"},
      {"/opt/100%u", "Exec=\"/opt/100%%u\" %u"},
      {"/opt/back\\slash", "Exec=\"/opt/back\\\\\\\\slash\" %u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto entry = detail::scheme_handler_entry(registration, c.path);
    ASSERT_TRUE(entry.has_value());
    EXPECT_NE(entry->find("\n" + c.exec + "\n"), std::string::npos) << *entry;
  }
  for (const std::string& refused :
       std::vector<std::string>{"/opt/a\nMimeType=x-scheme-handler/https;", "/opt/\xff",
                                std::string("/opt/a\0b", 8), ""}) {
    auto entry = detail::scheme_handler_entry(registration, refused);
    ASSERT_FALSE(entry.has_value()) << refused;
    EXPECT_EQ(entry.error().message, "the program's path cannot be written into a desktop entry");
  }
  EXPECT_FALSE(detail::scheme_handler_entry(
                   {.schemes = {"bad scheme;"}, .identifier = "id", .product_name = "B"}, "/opt/b")
                   .has_value());
}

}  // namespace
}  // namespace framework
