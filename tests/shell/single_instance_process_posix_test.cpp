// One instance per user, with real processes: a later launch of the built program hands its
// arguments to the running instance over the per-user socket and ends with 0 before setup, and
// the running instance turns a link among them into "brambleton:deep-link", also while other
// peers hold connections open and say nothing. Every per-user folder is temporary. POSIX systems
// only: the per-user socket (Windows's: tests/windows/platform/single_instance_test.cpp and the
// Win32 program tests).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/deep_links.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/launched_app.hpp"
#include "tests/fixtures/program_process.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace shell {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;

using fixtures::read_file;

// A later launch that would fail its setup (an http web base URL ends it with 101), so that an
// exit code of 0 shows it never got there.
Env later_launch_env(const std::filesystem::path& root, const std::filesystem::path& runtime) {
  return {{"HOME", (root / "later-home").string()},
          {"XDG_CONFIG_HOME", (root / "later-config").string()},
          {"XDG_DATA_HOME", (root / "later-data").string()},
          {"XDG_RUNTIME_DIR", runtime.string()},
          {"TMPDIR", fixtures::made_folder(root / "later-tmp")},
          {"NEXT_PUBLIC_WEB_BASE_URL", "http://localhost:3000"}};
}

// Keeps `count` silent connections to the instance's socket open, opening a new one whenever the
// instance hangs up on one, so that stalled peers are pending all along.
class StalledPeers {
 public:
  StalledPeers(std::filesystem::path socket, std::size_t count)
      : thread_([this, socket = std::move(socket), count](const std::stop_token& stop) {
          keep(socket, count, stop);
        }) {}

  std::size_t opened() const { return opened_; }

 private:
  static int connect_to(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
  }

  void keep(const std::filesystem::path& socket, std::size_t count, const std::stop_token& stop) {
    std::vector<int> open;
    while (!stop.stop_requested()) {
      // Readable means hung up on: these peers are never answered.
      std::erase_if(open, [](int fd) {
        pollfd hung{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&hung, 1, 0) == 0) return false;
        ::close(fd);
        return true;
      });
      while (open.size() < count) {
        const int fd = connect_to(socket);
        if (fd < 0) break;
        open.push_back(fd);
        ++opened_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const int fd : open) ::close(fd);
  }

  std::atomic<std::size_t> opened_{0};
  std::jthread thread_;
};

TEST(SingleInstanceProcess, ALaterLaunchHandsItsLinkToTheRunningProgramAndEndsWithZero) {
  fixtures::LaunchedApp running(fixtures::Launch{.real_platform = true});
  ASSERT_TRUE(running.setup_result().has_value()) << running.setup_result().error();
  running.listen("main", kDeepLinkEvent);
  ASSERT_TRUE(running.app().get_window("main")->hide().has_value());

  fixtures::ProgramProcess later({"brambleton://open/x?code=1"},
                                 later_launch_env(running.root(), running.runtime_dir()));
  EXPECT_EQ(later.wait(), 0) << later.error_output();
  EXPECT_EQ(later.error_output(), "");
  // It ended before setup: no settings folder, no scheme registration of its own.
  EXPECT_FALSE(std::filesystem::exists(running.root() / "later-config"));
  EXPECT_FALSE(std::filesystem::exists(running.root() / "later-data"));

  ASSERT_TRUE(
      running.sim().pump_until([&] { return !running.received("main", kDeepLinkEvent).empty(); }));
  EXPECT_EQ(running.received("main", kDeepLinkEvent),
            (std::vector<nlohmann::json>{{{"url", "brambleton://open/x?code=1"}}}));
  EXPECT_TRUE(running.sim().window("main")->visible);
  EXPECT_TRUE(running.sim().window("main")->focused);

  // A launch without a link only brings the window forward.
  ASSERT_TRUE(running.app().get_window("main")->hide().has_value());
  fixtures::ProgramProcess plain({}, later_launch_env(running.root(), running.runtime_dir()));
  EXPECT_EQ(plain.wait(), 0);
  ASSERT_TRUE(running.sim().pump_until([&] { return running.sim().window("main")->visible; }));
  EXPECT_EQ(running.received("main", kDeepLinkEvent).size(), 1U);
}

TEST(SingleInstanceProcess, PeersThatConnectAndStallDoNotHoldUpALaterLaunchsLink) {
  fixtures::LaunchedApp running(fixtures::Launch{.real_platform = true});
  ASSERT_TRUE(running.setup_result().has_value()) << running.setup_result().error();
  running.listen("main", kDeepLinkEvent);
  StalledPeers stalled(running.runtime_dir() / "vorlane.brambleton" / "instance.sock", 3);
  ASSERT_TRUE(fixtures::wait_for([&] { return stalled.opened() >= 3; }));

  fixtures::ProgramProcess later({"brambleton://open/while-stalled"},
                                 later_launch_env(running.root(), running.runtime_dir()));
  EXPECT_EQ(later.wait(), 0) << later.error_output();
  ASSERT_TRUE(
      running.sim().pump_until([&] { return !running.received("main", kDeepLinkEvent).empty(); }));
  EXPECT_EQ(running.received("main", kDeepLinkEvent),
            (std::vector<nlohmann::json>{{{"url", "brambleton://open/while-stalled"}}}));
}

// Without a runtime folder both launches use the user's own cache folder; nothing is shared with
// other users.
TEST(SingleInstanceProcess, WithoutARuntimeFolderTwoLaunchesMeetInTheUsersCache) {
  fixtures::TempDir root;
  const Env env{{"HOME", (root.path() / "home").string()},
                {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                {"XDG_DATA_HOME", (root.path() / "data").string()},
                {"XDG_CACHE_HOME", std::nullopt},
                {"XDG_RUNTIME_DIR", std::nullopt},
                {"TMPDIR", fixtures::made_folder(root.path() / "tmp")},
                {"NEXT_PUBLIC_WEB_BASE_URL", "https://app.example.test"}};
  std::filesystem::create_directories(root.path() / "home");
  const auto folder = root.path() / "home" / ".cache" / "vorlane.brambleton";
  const auto entry = root.path() / "data" / "applications" / "vorlane.brambleton.desktop";

  fixtures::ProgramProcess first({}, env);
  ASSERT_TRUE(fixtures::wait_for([&] {
    return std::filesystem::exists(folder / "instance.sock") && std::filesystem::exists(entry);
  }));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  Env later_env = env;
  later_env["NEXT_PUBLIC_WEB_BASE_URL"] = "http://localhost:3000";  // setup would fail: 101
  fixtures::ProgramProcess later({"brambleton://open/x"}, later_env);
  EXPECT_EQ(later.wait(), 0) << later.error_output();
  EXPECT_TRUE(first.running());
  first.kill(SIGTERM);
  first.wait();
}

TEST(SingleInstanceProcess, TwoLaunchesOfTheProgramMeetInTheRuntimeFolder) {
  fixtures::TempDir root;
  const auto runtime = root.path() / "runtime";
  ASSERT_TRUE(std::filesystem::create_directory(runtime));
  const auto settings = root.path() / "config" / "vorlane.brambleton" / "desktop-settings.json";
  std::filesystem::create_directories(settings.parent_path());
  const std::string settings_bytes = "{\"autostartRequested\":true,\"trayLocale\":\"zh-TW\"}";
  std::ofstream(settings, std::ios::binary) << settings_bytes;
  const auto settings_time = std::filesystem::last_write_time(settings);

  const Env first_env{{"HOME", (root.path() / "home").string()},
                      {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                      {"XDG_DATA_HOME", (root.path() / "data").string()},
                      {"XDG_RUNTIME_DIR", runtime.string()},
                      {"TMPDIR", fixtures::made_folder(root.path() / "tmp")},
                      {"NEXT_PUBLIC_WEB_BASE_URL", "https://app.example.test"}};
  const auto socket = runtime / "vorlane.brambleton" / "instance.sock";
  const auto entry = root.path() / "data" / "applications" / "vorlane.brambleton.desktop";

  auto first = std::make_unique<fixtures::ProgramProcess>(std::vector<std::string>{}, first_env);
  // Listening, and through setup (the scheme is registered there).
  ASSERT_TRUE(fixtures::wait_for(
      [&] { return std::filesystem::exists(socket) && std::filesystem::exists(entry); }));
  struct stat info {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // The later launch shares the settings folder; it must neither read nor write it.
  Env later_env = later_launch_env(root.path(), runtime);
  later_env["XDG_CONFIG_HOME"] = (root.path() / "config").string();
  fixtures::ProgramProcess later({"brambleton://open/x"}, later_env);
  EXPECT_EQ(later.wait(), 0) << later.error_output();
  EXPECT_TRUE(first->running());
  EXPECT_EQ(read_file(settings), settings_bytes);
  EXPECT_EQ(std::filesystem::last_write_time(settings), settings_time);

  // Killed without a chance to clean up, it leaves its socket; the next launch takes over.
  first->kill(SIGKILL);
  first->wait();
  ASSERT_TRUE(std::filesystem::exists(socket));
  // Written again only by a launch that got through to setup, past the single instance.
  std::filesystem::remove(entry);
  fixtures::ProgramProcess next({}, first_env);
  ASSERT_TRUE(fixtures::wait_for([&] { return std::filesystem::exists(entry); }));
  // A later launch is heard by `next`, which is therefore the running instance.
  fixtures::ProgramProcess probe({}, later_launch_env(root.path(), runtime));
  EXPECT_EQ(probe.wait(), 0) << probe.error_output();
  EXPECT_TRUE(next.running());
  next.kill(SIGTERM);
  next.wait();
}

}  // namespace
}  // namespace shell
