// What the GTK backend's end-to-end tests run on: a private X server (Xvfb, started here, never
// assumed) and a loopback HTTPS server for test pages with a certificate from a private CA.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tests/fixtures/https_server.hpp"

extern char** environ;

namespace framework::gtk::testing {

// An X server of our own for this process; DISPLAY names it while it runs. The first call decides
// the screen ("WIDTHxHEIGHTxDEPTH"); each test case runs in a process of its own.
class VirtualDisplay {
 public:
  static VirtualDisplay& instance(std::string_view screen = "1280x800x24") {
    static VirtualDisplay display{std::string(screen)};
    return display;
  }
  bool running() const { return pid_ > 0; }
  const std::string& problem() const { return problem_; }
  const std::string& screen() const { return screen_; }

  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  explicit VirtualDisplay(const std::string& screen) : screen_(screen) {
    int fds[2];
    if (::pipe(fds) != 0) {
      problem_ = "no pipe for Xvfb";
      return;
    }
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                          screen.c_str(), "-nolisten",  "tcp",      "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Not the test's own output: a test process that dies without its destructors leaves the
    // server running, and a server holding that output keeps the test's runner waiting for it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      problem_ = "Xvfb cannot start (is the xvfb package installed?)";
      return;
    }
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      ::waitpid(pid, nullptr, 0);
      problem_ = "Xvfb started but opened no display";
      return;
    }
    pid_ = pid;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }

  std::string screen_;
  pid_t pid_ = 0;
  std::string problem_;
};

// Serves test pages over HTTPS on 127.0.0.1: the tests' loopback server
// (tests/fixtures/https_server.hpp), each page with its type and never cached.
class PageServer {
 public:
  struct Page {
    std::string body;
    std::string type = "text/html; charset=utf-8";
    std::chrono::milliseconds delay{0};  // before the answer starts
  };

  static std::expected<std::unique_ptr<PageServer>, std::string> start(
      const fixtures::TestCertificates& certificates) {
    auto server = fixtures::HttpsServer::start(certificates);
    if (!server) return std::unexpected(server.error());
    return std::unique_ptr<PageServer>(new PageServer(std::move(*server)));
  }

  void set(const std::string& path, Page page) {
    server_->route(path, {.headers = {{"Content-Type", page.type}, {"Cache-Control", "no-store"}},
                          .body = std::move(page.body),
                          .head_delay = page.delay});
  }
  std::string origin() const { return server_->url(""); }
  std::string url(std::string_view path) const { return server_->url(path); }

 private:
  explicit PageServer(std::unique_ptr<fixtures::HttpsServer> server) : server_(std::move(server)) {}

  std::unique_ptr<fixtures::HttpsServer> server_;
};

}  // namespace framework::gtk::testing
