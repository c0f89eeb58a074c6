// What the GTK backend's end-to-end tests run on: a private X server (Xvfb, started here, never
// assumed), a loopback HTTPS server for test pages with a certificate from a private CA, and an
// application on the GTK backend driven from the test's thread.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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

// A private CA and a certificate it issued for 127.0.0.1, made with the openssl tool.
struct Certificates {
  std::filesystem::path dir;
  std::filesystem::path ca() const { return dir / "ca.pem"; }
  std::filesystem::path cert() const { return dir / "server.pem"; }
  std::filesystem::path key() const { return dir / "server.key"; }

  static std::expected<Certificates, std::string> make(const std::filesystem::path& dir) {
    const std::string command =
        std::string("'") + BRAMBLETON_MAKE_CERTS + "' '" + dir.string() + "'";
    if (std::system(command.c_str()) != 0) return std::unexpected("cannot make certificates");
    return Certificates{dir};
  }
};

// Serves test pages over HTTPS on 127.0.0.1 from a thread and GLib context of its own.
class PageServer {
 public:
  struct Page {
    std::string body;
    std::string type = "text/html; charset=utf-8";
    std::chrono::milliseconds delay{0};  // before the answer starts
  };

  static std::expected<std::unique_ptr<PageServer>, std::string> start(const Certificates& certs) {
    auto server = std::unique_ptr<PageServer>(new PageServer());
    server->thread_ = std::thread([raw = server.get(), certs] { raw->run(certs); });
    std::unique_lock lock(server->mutex_);
    server->changed_.wait(lock, [&] { return server->port_ != 0 || !server->problem_.empty(); });
    if (!server->problem_.empty()) return std::unexpected(server->problem_);
    return server;
  }

  ~PageServer() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  void set(const std::string& path, Page page) {
    std::lock_guard lock(mutex_);
    pages_.insert_or_assign(path, std::move(page));
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

 private:
  PageServer() = default;

  struct Delayed {
    SoupServerMessage* message;
    Page page;
  };

  void run(const Certificates& certs) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_files(certs.cert().c_str(), certs.key().c_str(), &error);
    SoupServer* server = nullptr;
    if (certificate != nullptr) {
      server = static_cast<SoupServer*>(
          g_object_new(soup_server_get_type(), "tls-certificate", certificate, nullptr));
      g_object_unref(certificate);
      soup_server_add_handler(server, nullptr, &PageServer::handle, this, nullptr);
      soup_server_listen_local(server, 0,
                               static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                                    SOUP_SERVER_LISTEN_HTTPS),
                               &error);
    }
    {
      std::lock_guard lock(mutex_);
      if (error != nullptr) {
        problem_ = error->message;
        g_error_free(error);
      } else {
        GSList* uris = soup_server_get_uris(server);
        port_ = uris != nullptr
                    ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)))
                    : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        if (port_ == 0) problem_ = "the page server has no port";
      }
    }
    changed_.notify_all();
    if (problem_.empty()) g_main_loop_run(loop_);
    if (server != nullptr) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void respond(SoupServerMessage* message, const Page& page) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control",
                                 "no-store");
    soup_server_message_set_response(message, page.type.c_str(), SOUP_MEMORY_COPY, page.body.data(),
                                     page.body.size());
  }

  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    std::optional<Page> page;
    {
      std::lock_guard lock(self->mutex_);
      if (auto it = self->pages_.find(path); it != self->pages_.end()) page = it->second;
    }
    if (!page) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    if (page->delay.count() == 0) {
      respond(message, *page);
      return;
    }
    soup_server_message_pause(message);
    g_object_ref(message);
    GSource* timer = g_timeout_source_new(static_cast<guint>(page->delay.count()));
    g_source_set_callback(
        timer,
        [](gpointer held) -> gboolean {
          auto* delayed = static_cast<Delayed*>(held);
          respond(delayed->message, delayed->page);
          soup_server_message_unpause(delayed->message);
          g_object_unref(delayed->message);
          delete delayed;
          return G_SOURCE_REMOVE;
        },
        new Delayed{message, *page}, nullptr);
    g_source_attach(timer, self->context_);
    g_source_unref(timer);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;  // the server thread's
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Page> pages_;  // guarded by mutex_
  std::uint16_t port_ = 0;             // guarded by mutex_ until start returns
  std::string problem_;                // guarded by mutex_
};

}  // namespace framework::gtk::testing
