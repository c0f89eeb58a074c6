// The update benchmark's loopback HTTPS server, which is the tests' own
// (tests/fixtures/https_server.hpp) with the benchmark's routes, and the helpers its commands
// share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/base64.hpp"
#include "tests/fixtures/https_server.hpp"

namespace update_bench {

namespace fs = std::filesystem;

inline constexpr std::string_view kTarget = "linux-x86_64";

[[noreturn]] inline void give_up(const std::string& why) {
  std::cerr << "update_bench: " << why << "\n";
  std::exit(1);
}

inline std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) give_up("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string package_name(int megabytes) {
  return "package-" + std::to_string(megabytes);
}

// Serves, with the certificate prepared in `dir`, GET /package-N from the file as it is sent (never
// held in memory), and GET /record-N.json and /record-N-legacy.json, release records offering it
// with its "ED" and its "Ed" signature.
class Server {
 public:
  Server(const fs::path& dir, const std::vector<int>& sizes) {
    auto server = fixtures::HttpsServer::start(fixtures::TestCertificates{dir});
    if (!server) give_up(server.error());
    server_ = std::move(*server);
    for (int megabytes : sizes) {
      const std::string name = package_name(megabytes);
      const fs::path file = dir / name;
      server_->route("/" + name, {.body_file = file, .write_size = 1 << 20});
      for (const auto& [form, suffix] :
           {std::pair{"", ".minisig"}, {"-legacy", ".legacy.minisig"}}) {
        server_->route(
            "/record-" + std::to_string(megabytes) + form + ".json",
            {.body = "{\"version\":\"99.0.0\",\"platforms\":{\"" + std::string(kTarget) +
                     "\":{\"url\":\"" + url("/" + name) + "\",\"signature\":\"" +
                     support::base64_encode(read_all(file.string() + suffix)) + "\"}}}"});
      }
    }
  }

  std::string url(std::string_view path) const { return server_->url(path); }

 private:
  std::unique_ptr<fixtures::HttpsServer> server_;
};

}  // namespace update_bench
