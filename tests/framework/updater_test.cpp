// The update component's check and builder against a real HTTPS server on loopback (its CA trusted
// only through the client hook), and the installer's words from the configuration (its start:
// updater_posix_test here, tests/windows/platform/installer_test on Windows).
#include "framework/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/detail/updater_settings.hpp"
#include "tests/framework/updater_fixture.hpp"

namespace framework {
namespace {

using namespace update_testing;
using Kind = UpdateComponentError::Kind;
using ::testing::HasSubstr;

TEST_F(UpdaterTest, TheCheckOffersOnlyANewerVersionForTheTarget) {
  const auto& m = Material::get();
  struct Case {
    std::string name;
    HttpsServer::Route route;
    std::optional<std::string> offered;  // the version, or nothing offered
  };
  // The expectations follow semantic version order around the running 1.2.3. A pre-release sorts
  // below its own release, so 1.2.4-rc.1 is newer than 1.2.3 while 1.2.3-rc.9 is older, whatever
  // its number.
  const std::vector<Case> cases = {
      {"newer", {.body = record("1.3.0", m.signature)}, "1.3.0"},
      {"a pre-release of a later version",
       {.body = record("1.2.4-rc.1", m.signature)},
       "1.2.4-rc.1"},
      {"equal", {.body = record("1.2.3", m.signature)}, std::nullopt},
      {"older", {.body = record("1.2.2", m.signature)}, std::nullopt},
      {"a pre-release of the running version",
       {.body = record("1.2.3-rc.9", m.signature)},
       std::nullopt},
      {"nothing to offer (204)", {.status = 204}, std::nullopt},
  };
  // One updater serves all cases; replacing the route before each check changes the answer it
  // gets, so no record may be kept from an earlier check.
  auto updater = builder().build();
  ASSERT_TRUE(updater.has_value()) << updater.error().text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/update.json", c.route);
    auto update = updater->check();
    // Having nothing to offer is a success holding an empty optional, not an error. The result
    // therefore has two layers, and an offer is reached with two dereferences.
    ASSERT_TRUE(update.has_value()) << update.error().text;
    if (!c.offered) {
      EXPECT_FALSE(update->has_value());
      continue;
    }
    ASSERT_TRUE(update->has_value());
    const Update& offered = **update;
    EXPECT_EQ(offered.version(), *c.offered);
    EXPECT_EQ(offered.notes(), "Fixes");
    EXPECT_EQ(offered.pub_date(), "2026-12-01T10:00:00Z");
    EXPECT_EQ(offered.target(), kTarget);
    EXPECT_EQ(offered.download_url(), server_->url("/package"));
    EXPECT_EQ(offered.signature(), m.signature);
    EXPECT_EQ(offered.raw_json(), nlohmann::json::parse(c.route.body));
  }
  // The last request belongs to the 204 case. It must still be a plain GET that tells caches not
  // to answer with a stored record.
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().path, "/update.json");
  EXPECT_EQ(requests.back().header("Cache-Control"), "no-cache");
}

TEST_F(UpdaterTest, ACheckThatCannotReadAnOfferFails) {
  const auto& m = Material::get();
  // Each of the three records starts out complete and loses one member, so a failure can be put
  // down to that member.
  nlohmann::json no_target = nlohmann::json::parse(record("1.3.0", m.signature));
  no_target["platforms"].erase(std::string(kTarget));
  nlohmann::json bad_entry = nlohmann::json::parse(record("1.3.0", m.signature));
  // This entry is not for the target, yet the whole record is refused: every platform's entry has
  // to be well formed, not just the one that would be used.
  bad_entry["platforms"]["linux-x86_64"].erase("signature");
  nlohmann::json no_version = nlohmann::json::parse(record("1.3.0", m.signature));
  no_version.erase("version");
  struct Case {
    std::string name;
    HttpsServer::Route route;
    std::string text;
  };
  // The oversized body is a valid JSON string of kMaxRecordBytes characters plus two quotes, so it
  // is two bytes over the limit and wrong in size before anything else. Sent chunked, it announces
  // no length up front, so the limit has to hold while the body is being read.
  const std::vector<Case> cases = {
      {"404", {.status = 404, .body = "missing"}, "status 404"},
      {"500", {.status = 500}, "status 500"},
      {"not JSON", {.body = "{\"version\": \"1.3.0\","}, "not valid JSON"},
      {"a repeated member", {.body = R"({"version":"1.3.0","version":"1.4.0"})"}, "not valid JSON"},
      {"not an object", {.body = "[]"}, "not a JSON object"},
      {"no platform for the target", {.body = no_target.dump()}, "nothing for the target"},
      {"another platform without a signature", {.body = bad_entry.dump()}, "linux-x86_64"},
      {"no version", {.body = no_version.dump()}, "no version"},
      {"a version that is not semantic",
       {.body = record("v1.3", m.signature)},
       "not a semantic version"},
      {"larger than 1 MiB",
       {.body = "\"" + std::string(Updater::kMaxRecordBytes, 'x') + "\"", .chunked = true},
       "larger than 1 MiB"},
  };
  auto updater = builder().build();
  ASSERT_TRUE(updater.has_value()) << updater.error().text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/update.json", c.route);
    auto update = updater->check();
    ASSERT_FALSE(update.has_value());
    // All these failures share one kind, so the text is what tells them apart; each case looks for
    // the words particular to its cause.
    EXPECT_EQ(update.error().kind, Kind::other);
    EXPECT_THAT(update.error().text, HasSubstr(c.text));
  }
}

TEST_F(UpdaterTest, TheTestAuthorityIsTrustedOnlyThroughTheClientHook) {
  server_->route("/update.json", {.body = record("1.3.0", Material::get().signature)});
  auto untrusting = builder();
  // An empty hook replaces the one the fixture's builder set, which leaves the client with the
  // system's own trust.
  untrusting.configure_client({});
  auto updater = untrusting.build();
  ASSERT_TRUE(updater.has_value()) << updater.error().text;
  auto update = updater->check();
  // The skip applies only when the check succeeded under Wine. A failure there still goes through
  // the assertions below.
  if (update.has_value() && fixtures::under_wine()) {
    GTEST_SKIP() << "Schannel under Wine accepts a server whose CA is in no store; certificate "
                    "failures need real Windows";
  }
  ASSERT_FALSE(update.has_value());
  // A failed connection has its own kind and carries the client's error, unlike the unreadable
  // answers above, which are Kind::other.
  EXPECT_EQ(update.error().kind, Kind::http_client);
  ASSERT_TRUE(update.error().client_error.has_value());
  EXPECT_THAT(update.error().client_error->describe(), HasSubstr("certificate"));
}

TEST(UpdaterInstaller, TheInstallerGetsTheWordsOfTheConfiguredInstallMode) {
  struct Case {
    std::string plugins;
    std::optional<std::vector<std::string>> words;  // nothing: refused
  };
  // Absent and malformed settings differ. A missing updater, windows or installModeArgs member
  // gives an empty list, so the installer runs without extra words. A member of the wrong type
  // refuses the whole configuration: a numeric mode does so even beside a good argument list, and
  // one number among the arguments is not skipped.
  const Case cases[] = {
      {R"({"updater":{"windows":{"installMode":"passive","installModeArgs":["/passive","/x y"]}}})",
       std::vector<std::string>{"/passive", "/x y"}},
      {R"({"updater":{"windows":{"installMode":"passive"}}})", std::vector<std::string>{}},
      {R"({"updater":{"windows":{}}})", std::vector<std::string>{}},
      {R"({"updater":{}})", std::vector<std::string>{}},
      {R"({})", std::vector<std::string>{}},
      // Another platform's settings are not this one's.
      {R"({"updater":{"linux":{"installMode":"passive","installModeArgs":["/passive"]}}})",
       std::vector<std::string>{}},
      {R"({"updater":{"windows":{"installMode":1,"installModeArgs":["/passive"]}}})", std::nullopt},
      {R"({"updater":{"windows":{"installMode":"passive","installModeArgs":"/passive"}}})",
       std::nullopt},
      {R"({"updater":{"windows":{"installMode":"passive","installModeArgs":["/passive",2]}}})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugins);
    // The platform is passed by name, so the Windows settings are tested on whichever system runs
    // the test.
    auto words =
        detail::configured_installer_arguments(nlohmann::ordered_json::parse(c.plugins), "windows");
    // This also stops the test when a refusal was expected but words came back, so the dereference
    // below is reached with both sides holding a value.
    ASSERT_EQ(words.has_value(), c.words.has_value());
    if (c.words) {
      EXPECT_EQ(*words, *c.words);
    }
  }
}

// --- The builder ---------------------------------------------------------------------------------

TEST_F(UpdaterTest, TheBuilderRefusesWhatItCannotUse) {
  // This starts from the application's bare builder, not the fixture's builder(), so no key,
  // target or endpoint is set yet.
  auto builder = app_.app().updater();
  // The endpoint list must hold exactly one HTTPS address: none, a plain HTTP one and two are each
  // refused.
  EXPECT_FALSE(builder.endpoints({}).has_value());
  EXPECT_FALSE(builder.endpoints({testing::url("http://example.com/u.json")}).has_value());
  EXPECT_FALSE(builder
                   .endpoints({testing::url("https://a.example/u.json"),
                               testing::url("https://b.example/u.json")})
                   .has_value());
  // A header name cannot contain a space or be empty. A value with a line break would begin a
  // second header, X-B here, while a tab is legal inside a value.
  EXPECT_FALSE(builder.header("Cache Control", "no-cache").has_value());
  EXPECT_FALSE(builder.header("", "x").has_value());
  EXPECT_FALSE(builder.header("X-A", "a\r\nX-B: b").has_value());
  EXPECT_TRUE(builder.header("X-A", "a\tb").has_value());

  // Each missing piece fails the build.
  EXPECT_FALSE(builder.build().has_value());
  // The key, the target and the endpoint are added one at a time with a build after each. The
  // build that has key and target still fails, which also shows that the endpoint lists refused
  // above left nothing behind.
  builder.pubkey(Material::get().key);
  EXPECT_FALSE(builder.build().has_value());
  builder.target(std::string(kTarget));
  EXPECT_FALSE(builder.build().has_value());
  ASSERT_TRUE(builder.endpoints({testing::url("https://a.example/u.json")}).has_value());
  EXPECT_TRUE(builder.build().has_value());
  // The client is configured during the build, so a CA file that cannot be read fails here and not
  // at the first check.
  builder.configure_client([](support::http::Settings settings) {
    settings.extra_ca_file = "/nonexistent/ca.pem";
    return settings;
  });
  EXPECT_FALSE(builder.build().has_value());

  // Without the component registered nothing is built.
  auto unregistered = testing::start(Builder(), testing::make_context({}));
  auto other = unregistered.app().updater();
  // Key, target and endpoint are all given, so the missing registration is the one reason left for
  // the refusal.
  other.pubkey(Material::get().key).target(std::string(kTarget));
  ASSERT_TRUE(other.endpoints({testing::url("https://a.example/u.json")}).has_value());
  auto refused = other.build();
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().text, HasSubstr("not registered"));
}

}  // namespace
}  // namespace framework
