// What the update component's tests share: key pairs and signatures made by the minisign tool at
// test time (tests/fixtures/minisign_material.hpp), a CA for the loopback HTTPS server, and a
// fixture with a running application, the server and a temporary folder of the test's own, where
// the package files go.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/updater.hpp"
#include "support/base64.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/minisign_material.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/harness.hpp"

namespace framework::update_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::HttpsServer;
using fixtures::read_file;
using fixtures::write_file;

inline constexpr std::string_view kTarget = "windows-x86_64";

// Two key pairs made by the minisign tool, a package signed in both modes, and a CA, made once
// for the whole run.
struct Material {
  fixtures::TempDir dir;
  std::optional<fixtures::TestCertificates> certificates;
  std::string key;               // Base64 of the public-key file, as the component is given it
  std::string other_key;         // another pair's
  std::string package;           // 300 KiB and 17 bytes
  std::string signature;         // Base64 of the signature file ("ED", prehashed)
  std::string legacy_signature;  // "Ed", over the bytes themselves
  // Larger than what the download's background hash holds at once, so that it goes round.
  std::string large_package;
  std::string large_signature;  // "ED"
  std::string other_signature;  // the same package signed by the other key
  std::string signature_file;   // the signature file's text
  bool ready = false;

  static const Material& get() {
    static const Material material;
    return material;
  }

 private:
  Material() {
    if (auto made = fixtures::TestCertificates::make(dir.path() / "ca")) certificates = *made;
    const auto material = fixtures::minisign_material();
    if (!certificates || !material) return;
    const fs::path& d = *material;
    package = read_file(d / "package");
    large_package = read_file(d / "large");
    key = support::base64_encode(read_file(d / "a.pub"));
    other_key = support::base64_encode(read_file(d / "b.pub"));
    signature_file = read_file(d / "a.sig");
    signature = support::base64_encode(signature_file);
    legacy_signature = support::base64_encode(read_file(d / "legacy.sig"));
    large_signature = support::base64_encode(read_file(d / "large.sig"));
    other_signature = support::base64_encode(read_file(d / "b.sig"));
    ready = package.size() == 300 * 1024 + 17 && large_package.size() == 5 * 1024 * 1024 + 3;
  }
};

// The signature file with its trusted comment changed: the package signature still holds.
inline std::string with_trusted_comment(std::string file, std::string_view comment) {
  const std::string prefix = "\ntrusted comment: ";  // not the untrusted one on the first line
  const auto start = file.find(prefix) + prefix.size();
  file.replace(start, file.find('\n', start) - start, comment);
  return support::base64_encode(file);
}

inline std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// Whatever is in `folder`, one level down (the package's folder and its file).
inline std::vector<fs::path> entries_under(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
    found.push_back(entry.path());
  return found;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Material::get().ready) << "the minisign tool or OpenSSL made nothing";
    // Package files go to a folder of the test's own, where what is left behind shows.
    temp_folder_.emplace(temp_.path());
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
        [this](const fs::path& program) -> std::expected<void, UpdateComponentError> {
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

  // Downloads `served` offered with `signature`, expecting it to verify.
  std::optional<DownloadedPackage> downloaded(const std::string& served,
                                              const std::string& signature) {
    server_->route("/package", {.body = served});
    auto update = offer(signature);
    if (!update) return std::nullopt;
    auto package = update->download({}, {});
    EXPECT_TRUE(package.has_value()) << package.error().text;
    if (!package) return std::nullopt;
    return std::move(*package);
  }

  // What the component left in the temporary folder.
  std::vector<fs::path> left_behind() const { return entries_under(temp_.path()); }

  fixtures::TempDir temp_;
  std::optional<fixtures::ScopedTempFolder> temp_folder_;
  std::unique_ptr<HttpsServer> server_;
  testing::TestApp app_;
  mutable std::vector<fs::path> launched_;
  std::optional<UpdateComponentError> launch_failure_;
};

}  // namespace framework::update_testing
