// A loopback HTTPS update server that offers a real, signed release: key pairs and signatures made
// by the minisign tool at test time, the channel manifest whose "windows-x86_64" entry points at
// the package on the same server, and the update source and candidate a download or installation
// of the service starts from. Installers are recorded, never started.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "support/base64.hpp"
#include "support/url.hpp"
#include "support/uuid.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/minisign_material.hpp"
#include "tests/updater/manifest_server.hpp"
#include "updater/policy.hpp"
#include "updater/service.hpp"

namespace updater::testing_support {

inline constexpr std::string_view kReleaseVersion = "1.4.0";

// Made once for the whole run: two key pairs, the package and its signatures (Base64 of the
// signature files, as a manifest carries them).
struct ReleaseMaterial {
  std::string package;  // 256 KiB and 5 bytes
  std::string key;
  std::string signature;         // "ED", prehashed
  std::string legacy_signature;  // "Ed", over the bytes themselves
  std::string other_signature;   // by another key
  bool ready = false;

  static const ReleaseMaterial& get() {
    static const ReleaseMaterial material;
    return material;
  }

 private:
  ReleaseMaterial() {
    const auto material = fixtures::minisign_material();
    if (!material) return;
    const auto& d = *material;
    package = fixtures::read_file(d / "release");
    key = support::base64_encode(fixtures::read_file(d / "a.pub"));
    signature = support::base64_encode(fixtures::read_file(d / "release.sig"));
    legacy_signature = support::base64_encode(fixtures::read_file(d / "release-legacy.sig"));
    other_signature = support::base64_encode(fixtures::read_file(d / "release-b.sig"));
    ready = package.size() == 256 * 1024 + 5;
  }
};

// What the installer recorder saw: the program it was asked to start, and its bytes then.
struct StartedInstaller {
  std::filesystem::path program;
  std::string bytes;
};

class InstallerRecorder {
 public:
  framework::InstallerLauncher launcher() {
    return [this](const std::filesystem::path& program)
               -> std::expected<void, framework::UpdateComponentError> {
      std::lock_guard lock(mutex_);
      started_.push_back({program, fixtures::read_file(program)});
      if (failure_) return std::unexpected(*failure_);
      return {};
    };
  }
  void fail_with(framework::UpdateComponentError error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    started_.clear();
    failure_.reset();
  }
  std::vector<StartedInstaller> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StartedInstaller> started_;
  std::optional<framework::UpdateComponentError> failure_;
};

class ReleaseServer : public ManifestServer {
 public:
  static constexpr std::string_view kPackageFile = "Brambleton_1.4.0_x64-setup.exe";

  std::string package_path() const {
    return "/releases/v" + std::string(kReleaseVersion) + "/" + std::string(kPackageFile);
  }

  // The stable manifest offering kReleaseVersion, its Windows package signed with `signature`.
  support::Json release_manifest(const std::string& signature) const {
    auto offered = manifest(kReleaseVersion);
    offered["platforms"][std::string(kInstalledTarget)]["signature"] = signature;
    return offered;
  }

  // Serves the manifest and `package` at the package's address.
  void offer(const std::string& signature, fixtures::HttpsServer::Route package) {
    manifest_ = release_manifest(signature);
    serve(manifest_);
    server().route(package_path(), std::move(package));
  }
  void offer(const std::string& signature = ReleaseMaterial::get().signature) {
    offer(signature, {.body = ReleaseMaterial::get().package});
  }
  const support::Json& offered() const { return manifest_; }

  // Where the service reaches this server: the test CA trusted through the client settings only,
  // the test key, and the recorder in place of the installer's start.
  UpdateSource source(InstallerRecorder& recorder) const {
    UpdateSource source = update_source(ReleaseMaterial::get().key);
    source.installer_launcher = recorder.launcher();
    return source;
  }

 private:
  support::Json manifest_;
};

}  // namespace updater::testing_support
