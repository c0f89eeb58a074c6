// A loopback HTTPS update server for the manifest tests: a CA made for the test, the server, a
// ManifestSource pointing at it that trusts only that CA, and valid manifests for its base URL.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "tests/fixtures/https_server.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/updater/sample_manifest.hpp"
#include "updater/network.hpp"
#include "updater/service.hpp"

namespace updater::testing_support {

class ManifestServer {
 public:
  ManifestServer() {
    auto certificates = fixtures::TestCertificates::make(dir_.path() / "certs");
    if (!certificates) {
      ADD_FAILURE() << certificates.error();
      return;
    }
    certificates_ = *certificates;
    auto server = fixtures::HttpsServer::start(*certificates);
    if (!server) {
      ADD_FAILURE() << server.error();
      return;
    }
    server_ = std::move(*server);
  }

  fixtures::HttpsServer& server() const { return *server_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const fixtures::TestCertificates& certificates() const { return certificates_; }
  std::string base_url() const { return server_->url(""); }

  // The program's client settings with the test CA as the only trusted authority.
  ManifestSource source() const {
    ManifestSource source{base_url(), manifest_client_settings(certificates_.ca())};
    source.client.system_ca_file = certificates_.ca();
    return source;
  }

  // Where the service reaches this server: the test CA trusted through the client settings only,
  // and the signature key `public_key`.
  UpdateSource update_source(std::string public_key) const {
    const auto ca = certificates_.ca();
    return UpdateSource{.manifest = source(),
                        .public_key = std::move(public_key),
                        .client_settings = [ca](support::http::Settings settings) {
                          settings.extra_ca_file = ca;
                          settings.system_ca_file = ca;
                          return settings;
                        }};
  }

  // A manifest that passes every rule for `base` on both channels (with a release `version`).
  static support::Json manifest_for(std::string_view base, std::string_view version = "1.4.0") {
    return sample_manifest(base, version);
  }
  support::Json manifest(std::string_view version = "1.4.0") const {
    return manifest_for(base_url(), version);
  }

  // Serves `manifest` for `channel` as a 200 answer.
  void serve(const support::Json& manifest, std::string_view channel = "stable") const {
    server_->route(path(channel), {.body = manifest.dump()});
  }
  // Answers requests for `channel`'s manifest with `route`.
  void answer(fixtures::HttpsServer::Route route, std::string_view channel = "stable") const {
    server_->route(path(channel), std::move(route));
  }
  static std::string path(std::string_view channel) {
    return "/updates/" + std::string(channel) + ".json";
  }

 private:
  fixtures::TempDir dir_;
  fixtures::TestCertificates certificates_;
  std::unique_ptr<fixtures::HttpsServer> server_;
};

}  // namespace updater::testing_support
