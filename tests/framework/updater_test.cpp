// The update component against a real HTTPS server on loopback (its CA trusted only through the
// client hook), with packages signed by the minisign tool at test time, and installs into real
// private files. The installer's launcher is a recorder, except in the one case that starts a
// harmless script for real.
#include "framework/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "support/base64.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::HttpsServer;
using fixtures::read_file;
using fixtures::write_file;
using Kind = UpdaterError::Kind;
using ::testing::HasSubstr;

constexpr std::string_view kTarget = "windows-x86_64";

// Bytes that show where they belong, so a lost or repeated chunk changes them.
std::string package_bytes(std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t i = 0; bytes.size() < size; ++i) bytes += static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

bool run_minisign(const std::string& arguments) {
  const std::string command = "minisign " + arguments + " </dev/null >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Two key pairs made by the minisign tool, a package signed in both modes, and a CA, made once
// for the whole run.
struct Material {
  fixtures::TempDir dir;
  std::optional<fixtures::TestCertificates> certificates;
  std::string key;        // Base64 of the public-key file, as the component is given it
  std::string other_key;  // another pair's
  std::string package = package_bytes(300 * 1024 + 17);
  std::string signature;         // Base64 of the signature file ("ED", prehashed)
  std::string legacy_signature;  // "Ed", over the bytes themselves
  std::string other_signature;   // the same package signed by the other key
  std::string signature_file;    // the signature file's text
  bool ready = false;

  static const Material& get() {
    static const Material material;
    return material;
  }

 private:
  Material() {
    const fs::path d = dir.path();
    if (auto made = fixtures::TestCertificates::make(d / "ca")) certificates = *made;
    write_file(d / "package", package);
    const std::string sign = "-S -m " + (d / "package").string() + " -t 'brambleton test' ";
    ready =
        certificates &&
        run_minisign("-G -W -f -p " + (d / "a.pub").string() + " -s " + (d / "a.key").string()) &&
        run_minisign("-G -W -f -p " + (d / "b.pub").string() + " -s " + (d / "b.key").string()) &&
        run_minisign(sign + "-s " + (d / "a.key").string() + " -x " + (d / "a.sig").string()) &&
        run_minisign(sign + "-l -s " + (d / "a.key").string() + " -x " +
                     (d / "legacy.sig").string()) &&
        run_minisign(sign + "-s " + (d / "b.key").string() + " -x " + (d / "b.sig").string());
    key = support::base64_encode(read_file(d / "a.pub"));
    other_key = support::base64_encode(read_file(d / "b.pub"));
    signature_file = read_file(d / "a.sig");
    signature = support::base64_encode(signature_file);
    legacy_signature = support::base64_encode(read_file(d / "legacy.sig"));
    other_signature = support::base64_encode(read_file(d / "b.sig"));
  }
};

// The signature file with its trusted comment changed: the package signature still holds.
std::string with_trusted_comment(std::string file, std::string_view comment) {
  const std::string prefix = "\ntrusted comment: ";  // not the untrusted one on the first line
  const auto start = file.find(prefix) + prefix.size();
  file.replace(start, file.find('\n', start) - start, comment);
  return support::base64_encode(file);
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// --- Verification --------------------------------------------------------------------------------

TEST(UpdaterSignature, OnlyAPackageSignedByTheKeyWithItsTrustedCommentVerifies) {
  const auto& m = Material::get();
  ASSERT_TRUE(m.ready) << "the minisign tool or the openssl tool failed";
  EXPECT_EQ(m.key.size(), 152U);

  EXPECT_TRUE(verify_minisign(m.package, m.signature, m.key).has_value());
  EXPECT_TRUE(verify_minisign(m.package, m.legacy_signature, m.key).has_value());

  struct Case {
    std::string name;
    std::string package;
    std::string signature;
    std::string key;
    Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one byte changed", flipped(m.package, 4096), m.signature, m.key,
       Kind::signature_verification, "does not match the package"},
      {"the last byte changed (legacy)", flipped(m.package, m.package.size() - 1),
       m.legacy_signature, m.key, Kind::signature_verification, "does not match the package"},
      {"another key's signature", m.package, m.other_signature, m.key, Kind::signature_verification,
       "another key"},
      {"a changed trusted comment", m.package,
       with_trusted_comment(m.signature_file, "timestamp:0 file:other"), m.key,
       Kind::signature_verification, "trusted comment"},
      {"garbled Base64", m.package, m.signature.substr(1), m.key, Kind::signature_base64,
       "not valid Base64"},
      {"a signature that is not text", m.package, support::base64_encode("\xff\xfe\xfd"), m.key,
       Kind::signature_not_text, "not text"},
      {"text that is no signature file", m.package,
       support::base64_encode("untrusted comment: x\nhello\n"), m.key, Kind::signature_verification,
       "not a minisign signature"},
      {"a garbled public key", m.package, m.signature, "RWQ" + m.key, Kind::signature_base64,
       "public key"},
      {"a signature file given as the key", m.package, m.signature, m.signature,
       Kind::signature_verification, "public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_minisign(c.package, c.signature, c.key);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind, c.kind);
    EXPECT_THAT(verified.error().text, HasSubstr(c.text));
  }
}

// --- Against the server --------------------------------------------------------------------------

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Material::get().ready) << "the minisign tool or the openssl tool failed";
    auto started = HttpsServer::start(*Material::get().certificates);
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
    Builder builder;
    builder.updater();
    app_ = testing::start(std::move(builder), testing::make_context({}));  // running 1.2.3
  }

  // A release record offering `version` with the package at /package.
  std::string record(std::string_view version, const std::string& signature) const {
    nlohmann::json platform = {{"url", server_->url("/package")}, {"signature", signature}};
    return nlohmann::json{
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"linux-x86_64", platform}, {std::string(kTarget), platform}}}}
        .dump();
  }

  // A check as the update service builds one, trusting the test CA through the hook only (which
  // also stands in for the system's store: loading the real one costs every client a few hundred
  // milliseconds, and the case about trust leaves the hook out).
  UpdaterBuilder builder(std::chrono::milliseconds read_timeout = 10s) const {
    auto builder = app_.app().updater();
    builder.pubkey(Material::get().key).target(std::string(kTarget)).timeout(10s);
    EXPECT_TRUE(builder.endpoints({testing::url(server_->url("/update.json"))}).has_value());
    EXPECT_TRUE(builder.header("Cache-Control", "no-cache").has_value());
    builder.configure_client([read_timeout](support::http::Settings settings) {
      settings.extra_ca_file = Material::get().certificates->ca();
      settings.system_ca_file = Material::get().certificates->ca();
      settings.read_timeout = read_timeout;
      return settings;
    });
    builder.installer_launcher(
        [this](const fs::path& program) -> std::expected<void, UpdaterError> {
          launched_.push_back(program);
          if (launch_failure_) return std::unexpected(*launch_failure_);
          return {};
        });
    return builder;
  }

  // The update offered for a newer version signed with `signature`.
  std::optional<Update> offer(const std::string& signature,
                              std::chrono::milliseconds read_timeout = 10s) {
    server_->route("/update.json", {.body = record("1.3.0", signature)});
    auto updater = builder(read_timeout).build();
    EXPECT_TRUE(updater.has_value()) << updater.error().text;
    if (!updater) return std::nullopt;
    auto update = updater->check();
    EXPECT_TRUE(update.has_value() && update->has_value());
    return update ? *update : std::nullopt;
  }

  std::unique_ptr<HttpsServer> server_;
  testing::TestApp app_;
  mutable std::vector<fs::path> launched_;
  std::optional<UpdaterError> launch_failure_;
};

TEST_F(UpdaterTest, TheCheckOffersOnlyANewerVersionForTheTarget) {
  const auto& m = Material::get();
  struct Case {
    std::string name;
    HttpsServer::Route route;
    std::optional<std::string> offered;  // the version, or nothing offered
  };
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
  auto updater = builder().build();
  ASSERT_TRUE(updater.has_value()) << updater.error().text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/update.json", c.route);
    auto update = updater->check();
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
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().path, "/update.json");
  EXPECT_EQ(requests.back().header("Cache-Control"), "no-cache");
}

TEST_F(UpdaterTest, ACheckThatCannotReadAnOfferFails) {
  const auto& m = Material::get();
  nlohmann::json no_target = nlohmann::json::parse(record("1.3.0", m.signature));
  no_target["platforms"].erase(std::string(kTarget));
  nlohmann::json bad_entry = nlohmann::json::parse(record("1.3.0", m.signature));
  bad_entry["platforms"]["linux-x86_64"].erase("signature");
  nlohmann::json no_version = nlohmann::json::parse(record("1.3.0", m.signature));
  no_version.erase("version");
  struct Case {
    std::string name;
    HttpsServer::Route route;
    std::string text;
  };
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
    EXPECT_EQ(update.error().kind, Kind::other);
    EXPECT_THAT(update.error().text, HasSubstr(c.text));
  }
}

TEST_F(UpdaterTest, TheTestAuthorityIsTrustedOnlyThroughTheClientHook) {
  server_->route("/update.json", {.body = record("1.3.0", Material::get().signature)});
  auto untrusting = builder();
  untrusting.configure_client({});
  auto updater = untrusting.build();
  ASSERT_TRUE(updater.has_value()) << updater.error().text;
  auto update = updater->check();
  ASSERT_FALSE(update.has_value());
  EXPECT_EQ(update.error().kind, Kind::http_client);
  ASSERT_TRUE(update.error().client_error.has_value());
  EXPECT_THAT(update.error().client_error->describe(), HasSubstr("certificate"));
}

TEST_F(UpdaterTest, AVerifiedPackageArrivesInChunksThatSumToItsSize) {
  const auto& m = Material::get();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    server_->route("/package", {.body = m.package, .chunked = chunked, .write_size = 4096});
    auto update = offer(m.signature);
    ASSERT_TRUE(update.has_value());
    std::uint64_t received = 0;
    std::size_t chunks = 0;
    std::vector<std::optional<std::uint64_t>> declared;
    std::size_t finishes = 0;
    auto package = update->download(
        [&](std::size_t length, std::optional<std::uint64_t> content_length) {
          EXPECT_EQ(finishes, 0U) << "a chunk after the finish";
          received += length;
          ++chunks;
          declared.push_back(content_length);
        },
        [&] { ++finishes; });
    ASSERT_TRUE(package.has_value()) << package.error().text;
    EXPECT_EQ(*package, m.package);
    EXPECT_EQ(received, m.package.size());
    EXPECT_GT(chunks, 1U);
    EXPECT_EQ(finishes, 1U);
    const std::optional<std::uint64_t> expected =
        chunked ? std::nullopt : std::optional<std::uint64_t>(m.package.size());
    EXPECT_THAT(declared, ::testing::Each(expected));
    const auto request = server_->requests().back();
    EXPECT_EQ(request.path, "/package");
    EXPECT_EQ(request.header("Accept"), "application/octet-stream");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  }
}

TEST_F(UpdaterTest, APackageThatDoesNotVerifyNeverReachesTheCaller) {
  const auto& m = Material::get();
  struct Case {
    std::string name;
    std::string served;
    std::string signature;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"a changed byte", flipped(m.package, 100000), m.signature, Kind::signature_verification},
      {"another key's signature", m.package, m.other_signature, Kind::signature_verification},
      {"a changed trusted comment", m.package, with_trusted_comment(m.signature_file, "forged"),
       Kind::signature_verification},
      {"garbled signature text", m.package, "@@" + m.signature.substr(2), Kind::signature_base64},
      {"a cut package", m.package.substr(0, m.package.size() - 1), m.signature,
       Kind::signature_verification},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/package", {.body = c.served});
    auto update = offer(c.signature);
    ASSERT_TRUE(update.has_value());
    bool finished = false;
    auto package = update->download({}, [&] { finished = true; });
    ASSERT_FALSE(package.has_value());
    EXPECT_EQ(package.error().kind, c.kind);
    EXPECT_TRUE(finished) << "the whole body arrived before the check";
    // Nor can the bytes be installed.
    auto installed = update->install(c.served);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, c.kind);
  }
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(app_.application->exit_code(), std::nullopt);
}

TEST_F(UpdaterTest, ADownloadFailsOnAnAnswerOtherThan200OrASilence) {
  const auto& m = Material::get();
  server_->route("/package", {.status = 403, .body = "no"});
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  auto refused = update->download({}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::other);
  EXPECT_THAT(refused.error().text, HasSubstr("status 403"));

  // The check's 10 s whole-request limit does not apply to the package; the hook's read limit
  // does.
  server_->route("/package",
                 {.body = m.package, .pause_after = 1000, .pause = HttpsServer::kForever});
  auto stalled_update = offer(m.signature, 500ms);
  ASSERT_TRUE(stalled_update.has_value());
  bool finished = false;
  const auto start = std::chrono::steady_clock::now();
  auto stalled = stalled_update->download({}, [&] { finished = true; });
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, Kind::http_client);
  ASSERT_TRUE(stalled.error().client_error.has_value());
  EXPECT_TRUE(stalled.error().client_error->timed_out);
  EXPECT_FALSE(finished);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(UpdaterTest, ADownloadStopsWhenAsked) {
  const auto& m = Material::get();
  server_->route("/package",
                 {.body = m.package, .pause_after = 1000, .pause = HttpsServer::kForever});
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto stopped = update->download({}, {}, stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, Kind::http_client);
  EXPECT_FALSE(stopped.error().client_error->timed_out);
}

// --- Installation --------------------------------------------------------------------------------

TEST_F(UpdaterTest, InstallWritesAPrivateExecutableFileStartsItAndExitsWithZero) {
  const auto& m = Material::get();
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());

  launch_failure_ = UpdaterError{Kind::other, std::nullopt, "failed to start installer: nope"};
  auto failed = update->install(m.package);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "failed to start installer: nope");
  ASSERT_EQ(launched_.size(), 1U);
  EXPECT_FALSE(fs::exists(launched_[0].parent_path())) << "a file nobody runs is removed";
  EXPECT_EQ(app_.application->exit_code(), std::nullopt);

  launch_failure_.reset();
  ASSERT_TRUE(update->install(m.package).has_value());
  ASSERT_EQ(launched_.size(), 2U);
  const fs::path& program = launched_[1];
  EXPECT_NE(program.parent_path(), launched_[0].parent_path());
  EXPECT_EQ(read_file(program), m.package);
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(::lstat(program.c_str(), &file), 0);
  ASSERT_EQ(::lstat(program.parent_path().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0700U);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700U);
  EXPECT_EQ(file.st_uid, ::getuid());
  EXPECT_EQ(app_.application->exit_code(), 0);
  // The application is ending: a restart asked for afterwards changes nothing.
  app_.app().restart();
  EXPECT_FALSE(app_.application->restart_requested());
  fs::remove_all(program.parent_path());
}

TEST(UpdaterInstaller, TheInstallerStartsDetachedWithoutOurDescriptors) {
  fixtures::TempDir dir;
  const fs::path marker = dir.path() / "marker";
  const fs::path script = dir.path() / "installer";
  // Lists its open descriptors (beyond the standard three, only the one `ls` opens itself).
  write_file(script, "#!/bin/sh\nls /proc/self/fd > '" + marker.string() + ".tmp'\nmv '" +
                         marker.string() + ".tmp' '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(detail::start_installer(script).has_value());
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  const std::string listed = read_file(marker);
  EXPECT_FALSE(listed.empty());
  std::size_t descriptors = 0;
  for (char c : listed) descriptors += c == '\n' ? 1 : 0;
  EXPECT_LE(descriptors, 4U) << listed;

  auto missing = detail::start_installer(dir.path() / "nothing-here");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().text, HasSubstr("failed to start installer"));
}

// --- The builder ---------------------------------------------------------------------------------

TEST_F(UpdaterTest, TheBuilderRefusesWhatItCannotUse) {
  auto builder = app_.app().updater();
  EXPECT_FALSE(builder.endpoints({}).has_value());
  EXPECT_FALSE(builder.endpoints({testing::url("http://example.com/u.json")}).has_value());
  EXPECT_FALSE(builder
                   .endpoints({testing::url("https://a.example/u.json"),
                               testing::url("https://b.example/u.json")})
                   .has_value());
  EXPECT_FALSE(builder.header("Cache Control", "no-cache").has_value());
  EXPECT_FALSE(builder.header("", "x").has_value());
  EXPECT_FALSE(builder.header("X-A", "a\r\nX-B: b").has_value());
  EXPECT_TRUE(builder.header("X-A", "a\tb").has_value());

  // Each missing piece fails the build.
  EXPECT_FALSE(builder.build().has_value());
  builder.pubkey(Material::get().key);
  EXPECT_FALSE(builder.build().has_value());
  builder.target(std::string(kTarget));
  EXPECT_FALSE(builder.build().has_value());
  ASSERT_TRUE(builder.endpoints({testing::url("https://a.example/u.json")}).has_value());
  EXPECT_TRUE(builder.build().has_value());
  builder.configure_client([](support::http::Settings settings) {
    settings.extra_ca_file = "/nonexistent/ca.pem";
    return settings;
  });
  EXPECT_FALSE(builder.build().has_value());

  // Without the component registered nothing is built.
  auto unregistered = testing::start(Builder(), testing::make_context({}));
  auto other = unregistered.app().updater();
  other.pubkey(Material::get().key).target(std::string(kTarget));
  ASSERT_TRUE(other.endpoints({testing::url("https://a.example/u.json")}).has_value());
  auto refused = other.build();
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().text, HasSubstr("not registered"));
}

}  // namespace
}  // namespace framework
