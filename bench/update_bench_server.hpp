// The update benchmark's loopback HTTPS server and the helpers its commands share: serves each
// prepared package from a read-only map of its file, and release records offering it.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/base64.hpp"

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

// Serves GET /package-N from a read-only map of the file, and GET /record-N.json and
// /record-N-legacy.json, release records offering it with its "ED" and its "Ed" signature; one
// request per connection, a thread per connection.
class Server {
 public:
  Server(const fs::path& dir, const std::vector<int>& sizes) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(context_, (dir / "server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, (dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
      give_up("the server certificate cannot be loaded");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (listener_ < 0 || ::bind(listener_, generic, length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, generic, &length) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
      give_up("no loopback socket");
    port_ = ntohs(address.sin_port);
    for (int megabytes : sizes) {
      const std::string name = package_name(megabytes);
      const fs::path file = dir / name;
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      const auto size = fs::file_size(file);
      void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      ::close(fd);
      if (data == MAP_FAILED) give_up("cannot map " + file.string());
      bodies_["/" + name] = {static_cast<const char*>(data), size};
      // One record per signature form: record-N.json ("ED") and record-N-legacy.json ("Ed").
      for (const auto& [form, suffix] :
           {std::pair{"", ".minisig"}, {"-legacy", ".legacy.minisig"}}) {
        records_["/record-" + std::to_string(megabytes) + form + ".json"] =
            "{\"version\":\"99.0.0\",\"platforms\":{\"" + std::string(kTarget) + "\":{\"url\":\"" +
            url("/" + name) + "\",\"signature\":\"" +
            support::base64_encode(read_all(file.string() + suffix)) + "\"}}}";
      }
    }
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Server() {
    const char byte = 0;
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& thread : connections_) thread.join();
    SSL_CTX_free(context_);
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd watch[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(watch, 2, -1) < 0) continue;
      if (watch[1].revents != 0) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(context_);
    const auto send_all = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int put = SSL_write(ssl, bytes.data(), piece);
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
      }
      return true;
    };
    std::string head;
    if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        char buffer[4096];
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      const auto first = head.find(' ');
      const auto second = head.find(' ', first + 1);
      const std::string path =
          first == std::string::npos ? "" : head.substr(first + 1, second - first - 1);
      std::string_view body;
      if (auto found = bodies_.find(path); found != bodies_.end()) body = found->second;
      if (auto found = records_.find(path); found != records_.end()) body = found->second;
      const std::string status = body.data() != nullptr ? "200 OK" : "404 Not Found";
      if (send_all("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n") &&
          send_all(body))
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::map<std::string, std::string_view> bodies_;
  std::map<std::string, std::string> records_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;  // guarded by mutex_
};

}  // namespace update_bench
