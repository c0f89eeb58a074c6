// The compiled-in application context.
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace context {
namespace {

TEST(AppContext, CarriesTheIdentityTemplateAndPluginSettings) {
  auto built = create_app_context();
  // ASSERT stops the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(built.has_value()) << built.error();
  const auto& config = built->config;
  EXPECT_EQ(config.product_name, "Brambleton");
  EXPECT_EQ(config.version, "0.3.0-rc.8");
  EXPECT_EQ(config.identifier, "vorlane.brambleton");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  // The template only describes the window; with create false, it is left to setup to bring it
  // into being.
  EXPECT_FALSE(main.create);
  EXPECT_EQ(main.url.kind, framework::WebviewUrl::Kind::app);
  EXPECT_EQ(main.url.value, "index.html");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 840);
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 600);
  // dump() gives the whole object as compact text, so an added or missing key fails just as a
  // changed value does.
  EXPECT_EQ(config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["brambleton"]}})");
  const auto& updater = config.plugins.at("updater");
  // The installer's words for the passive mode sit beside the mode (data, not code).
  EXPECT_EQ(updater.at("windows").dump(),
            R"({"installMode":"passive","installModeArgs":["/passive"]})");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const auto endpoint = updater.at("endpoints")[0].get<std::string>();
  // Only the scheme and the end of the path are held, so the host can change without touching this
  // test.
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/updates/stable.json")) << endpoint;

  const auto& package = built->package_info;
  EXPECT_EQ(package.name, "Brambleton");
  EXPECT_EQ(support::to_string(package.version), "0.3.0-rc.8");
  EXPECT_EQ(package.description, "Brambleton desktop app");
  EXPECT_EQ(package.package_name, "brambleton-desktop");

  ASSERT_TRUE(built->default_window_icon.has_value());
  EXPECT_EQ(built->default_window_icon->width, 16u);
  // 16 x 16 pixels of four bytes make 1024, which ties the height to 16 as well; byte 3 is the
  // first pixel's alpha.
  EXPECT_EQ(built->default_window_icon->rgba.size(), 1024u);
  EXPECT_EQ(built->default_window_icon->rgba[3], 0);  // transparent corner
  EXPECT_EQ(built->authority.grant_count(), 112u);    // compiled; the web app's come at setup
}

TEST(AppContext, ServesOnlyThePlaceholderPageByteForByte) {
  auto built = create_app_context();
  ASSERT_TRUE(built.has_value());
  auto page = built->assets("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 390u);
  // Binary mode keeps the CRLF line ends where text mode would translate them. A file that fails
  // to open leaves the expected text empty, so the comparison below fails.
  std::ifstream source(BRAMBLETON_PLACEHOLDER_PAGE, std::ios::binary);
  std::stringstream expected;
  expected << source.rdbuf();
  EXPECT_EQ(*page, expected.str());
  EXPECT_NE(page->find("<title>Brambleton Desktop</title>\r\n"), std::string::npos);
  // Lookup is by exact path: no directory index for "/", no added or dropped slash, no prefix
  // match.
  for (std::string_view other : {"index.html", "/", "/index.htm", "/index.html/", "/favicon.ico"}) {
    EXPECT_FALSE(built->assets(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace context
