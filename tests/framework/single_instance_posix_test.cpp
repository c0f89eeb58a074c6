// The single-instance guard: who becomes the instance, what a later launch hands over and to
// whom, the private folder, the lock's life, a later launch that meets an instance still starting,
// and peers that connect and stall. Real locks and sockets in a temporary folder; a later launch's
// waits run on a virtual clock. POSIX systems only: a lock file, a Unix socket and child processes;
// Windows's instance is tested with real processes in tests/windows/platform/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/backends/headless/headless.hpp"
#include "framework/detail/single_instance.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/heard_launches.hpp"

extern char** environ;

namespace framework {
namespace {

using namespace std::chrono_literals;

using testing::Heard;

struct Fixture {
  fixtures::TempDir temp;
  std::filesystem::path folder = temp.path() / "instance";
  SingleInstance::Options options() const { return {.folder = folder}; }
};

std::unique_ptr<SingleInstance> become_instance(const SingleInstance::Options& options,
                                                Heard& heard) {
  auto claim = SingleInstance::claim(options, {{"prog"}, "/"});
  EXPECT_TRUE(claim.has_value()) << (claim ? "" : claim.error().message);
  if (!claim) return nullptr;
  EXPECT_FALSE(claim->handed_over());
  claim->instance->serve([&heard](LaterLaunch h) { heard.add(std::move(h)); });
  return std::move(claim->instance);
}

// A connection to the instance's socket that says nothing (or only `bytes`) and stays open.
class StalledPeer {
 public:
  explicit StalledPeer(const std::filesystem::path& socket, std::string_view bytes = {}) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    connected_ =
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  ~StalledPeer() { ::close(fd_); }
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;

  bool connected() const { return connected_; }
  // Whether the instance has hung up (the stream ended); waits up to `limit` for it.
  bool hung_up(std::chrono::milliseconds limit = 0ms) const {
    pollfd fd{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Waits (in real time, bounded) until `done` holds; the test fails rather than hangs.
template <class F>
bool eventually(F done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(SingleInstance, ALaterLaunchHandsItsCommandLineToTheRunningInstanceByteForByte) {
  Fixture f;
  Heard heard;
  auto instance = become_instance(f.options(), heard);
  ASSERT_NE(instance, nullptr);

  const LaterLaunch later{{"/usr/bin/prog", "brambleton://open/x", "", "\xff\xfe not UTF-8"},
                          "/home/someone/work dir"};
  auto claim = SingleInstance::claim(f.options(), later);
  ASSERT_TRUE(claim.has_value()) << claim.error().message;
  EXPECT_TRUE(claim->handed_over());
  // Confirmed only after the instance took it, so it is already there.
  EXPECT_EQ(heard.read(), std::vector<LaterLaunch>{later});

  // Each later launch is heard, in turn.
  ASSERT_TRUE(SingleInstance::claim(f.options(), {{"prog"}, "/"}).value().handed_over());
  EXPECT_EQ(heard.read().size(), 2U);
}

TEST(SingleInstance, TheNextLaunchAfterTheInstanceEndedBecomesTheInstance) {
  Fixture f;
  Heard heard;
  auto first = become_instance(f.options(), heard);
  ASSERT_NE(first, nullptr);
  const auto socket_path = first->socket_path();
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path));

  Heard heard_again;
  auto second = become_instance(f.options(), heard_again);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(SingleInstance::claim(f.options(), {{"prog", "x"}, "/"}).value().handed_over());
  EXPECT_EQ(heard_again.read().size(), 1U);
  EXPECT_TRUE(heard.read().empty());
}

TEST(SingleInstance, AStaleSocketLeftByAKilledInstanceIsReplaced) {
  Fixture f;
  ASSERT_EQ(::mkdir(f.folder.c_str(), 0700), 0);
  // A socket file whose listener is long gone, as after SIGKILL.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (f.folder / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Heard heard;
  auto instance = become_instance(f.options(), heard);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(SingleInstance::claim(f.options(), {{"prog"}, "/"}).value().handed_over());
  EXPECT_EQ(heard.read().size(), 1U);
}

TEST(SingleInstance, TheFolderIsPrivateToTheUser) {
  Fixture f;
  Heard heard;
  {
    auto instance = become_instance(f.options(), heard);
    ASSERT_NE(instance, nullptr);
    struct stat info {};
    ASSERT_EQ(::lstat(f.folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
  }

  // A folder of ours that others may enter is closed to them.
  ASSERT_EQ(::chmod(f.folder.c_str(), 0755), 0);
  {
    auto instance = become_instance(f.options(), heard);
    struct stat info {};
    ASSERT_EQ(::lstat(f.folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
  }

  // A link where the folder should be is refused, not followed.
  const auto link = f.temp.path() / "link";
  std::filesystem::create_directory_symlink(f.folder, link);
  auto through_link = SingleInstance::claim({.folder = link}, {{"prog"}, "/"});
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().message, link.string() + " is not a folder");
}

TEST(SingleInstance, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  Fixture f;
  ASSERT_EQ(::mkdir(f.folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(f.folder.c_str(), 65534, 65534), 0);
  auto claim = SingleInstance::claim(f.options(), {{"prog"}, "/"});
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().message, f.folder.string() + " belongs to another user");
}

TEST(SingleInstance, AnotherUsersProcessIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Fixture f;
  Heard heard;
  auto instance = become_instance(f.options(), heard);
  ASSERT_NE(instance, nullptr);
  // Opened up on purpose, so that only the peer check stands between the other user and us.
  ASSERT_EQ(::chmod(f.temp.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(f.folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(instance->socket_path().c_str(), 0777), 0);

  const std::string message = encode_later_launch({{"prog", "brambleton://injected"}, "/"}).value();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = instance->socket_path().string();
  std::memcpy(address.sun_path, path.c_str(), path.size());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    // The instance may hang up before the message is through: that, too, is not being heard.
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size())) {
      ::_exit(3);
    }
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    ::_exit(::read(fd, &ack, 1) == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 3: it reached the socket, said its piece and was hung up on unanswered.
  EXPECT_EQ(WEXITSTATUS(status), 3);

  // The listener went on; the user's own launch is heard, and only it.
  ASSERT_TRUE(SingleInstance::claim(f.options(), {{"prog", "mine"}, "/"}).value().handed_over());
  EXPECT_EQ(heard.read(), (std::vector<LaterLaunch>{{{"prog", "mine"}, "/"}}));
}

TEST(SingleInstance, AChildProcessDoesNotInheritTheLock) {
  Fixture f;
  Heard heard;
  auto instance = become_instance(f.options(), heard);
  ASSERT_NE(instance, nullptr);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = "/bin/ls";
  std::string long_form = "-l";
  std::string fds = "/proc/self/fd/";
  char* argv[] = {program.data(), long_form.data(), fds.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string listing;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
    listing.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing.find("instance.lock"), std::string::npos) << listing;

  // And the child never kept the instance alive: with ours gone, the lock is free.
  instance.reset();
  const int lock = ::open((f.folder / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ::close(lock);
}

// An instance that holds the lock but listens only a little later, as one that is starting.
TEST(SingleInstance, ALaterLaunchWaitsForAnInstanceThatIsNotListeningYet) {
  Fixture f;
  ASSERT_EQ(::mkdir(f.folder.c_str(), 0700), 0);
  const int lock = ::open((f.folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  headless::ManualClock clock;
  std::optional<std::expected<InstanceClaim, Error>> result;
  std::atomic<bool> done{false};
  std::jthread later([&] {
    result = SingleInstance::claim({.folder = f.folder, .clock = &clock}, {{"prog", "x"}, "/cwd"});
    done = true;
  });
  // It found nobody listening and waits before trying again.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_FALSE(done);

  // Now the instance listens; the next try reaches it.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (f.folder / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  clock.advance(50ms);

  const int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(connection, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(decode_later_launch(bytes).value(), (LaterLaunch{{"prog", "x"}, "/cwd"}));
  ASSERT_EQ(::write(connection, "K", 1), 1);
  later.join();
  ASSERT_TRUE(result->has_value()) << result->error().message;
  EXPECT_TRUE((*result)->handed_over());
  ::close(connection);
  ::close(listener);
  ::close(lock);
}

TEST(SingleInstance, ALaterLaunchGivesUpOnAnInstanceThatNeverAnswers) {
  Fixture f;
  ASSERT_EQ(::mkdir(f.folder.c_str(), 0700), 0);
  const auto lock_path = f.folder / "instance.lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  headless::ManualClock clock;
  std::optional<std::expected<InstanceClaim, Error>> result;
  std::atomic<bool> done{false};
  std::jthread later([&] {
    result = SingleInstance::claim(
        {.folder = f.folder, .clock = &clock, .patience = 2s, .retry_interval = 500ms},
        {{"prog"}, "/"});
    done = true;
  });
  ASSERT_TRUE(eventually([&] {
    if (clock.sleepers() == 1) clock.advance(500ms);
    return done.load();
  }));
  later.join();
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().message,
            "another instance holds " + lock_path.string() + " but does not answer");
  ::close(lock);
}

// Peers that connect and then stall, whether silent or with half a message, are read side by side
// with the launch that comes after them: it is heard at once, while they are still pending.
TEST(SingleInstance, StalledPeersDelayNoLaterLaunch) {
  Fixture f;
  Heard heard;
  auto options = f.options();
  options.hand_over_deadline = 60s;
  auto instance = become_instance(options, heard);
  ASSERT_NE(instance, nullptr);

  const std::string message = encode_later_launch({{"prog", "brambleton://stalled"}, "/"}).value();
  std::vector<std::unique_ptr<StalledPeer>> stalled;
  for (int i = 0; i < 3; ++i)
    stalled.push_back(std::make_unique<StalledPeer>(instance->socket_path()));
  stalled.push_back(std::make_unique<StalledPeer>(instance->socket_path(),
                                                  message.substr(0, message.size() / 2)));
  for (const auto& peer : stalled) ASSERT_TRUE(peer->connected());

  // The later launch has no patience to spare: one retry interval of virtual time.
  headless::ManualClock clock;
  const LaterLaunch later{{"prog", "brambleton://open/x"}, "/cwd"};
  auto claim = SingleInstance::claim(
      {.folder = f.folder, .clock = &clock, .patience = 0ms, .retry_interval = 1ms}, later);
  ASSERT_TRUE(claim.has_value()) << claim.error().message;
  EXPECT_TRUE(claim->handed_over());
  EXPECT_EQ(heard.read(), std::vector<LaterLaunch>{later});
  for (const auto& peer : stalled) EXPECT_FALSE(peer->hung_up());
}

TEST(SingleInstance, AStalledPeerIsHungUpOnAtItsDeadlineUnheard) {
  Fixture f;
  Heard heard;
  auto options = f.options();
  options.hand_over_deadline = 100ms;
  auto instance = become_instance(options, heard);
  ASSERT_NE(instance, nullptr);

  const std::string message = encode_later_launch({{"prog", "brambleton://late"}, "/"}).value();
  StalledPeer silent(instance->socket_path());
  StalledPeer half(instance->socket_path(), message.substr(0, 5));
  ASSERT_TRUE(silent.connected() && half.connected());
  EXPECT_TRUE(silent.hung_up(10s));
  EXPECT_TRUE(half.hung_up(10s));
  EXPECT_TRUE(heard.read().empty());
  // And the instance goes on serving.
  ASSERT_TRUE(SingleInstance::claim(options, {{"prog"}, "/"}).value().handed_over());
  EXPECT_EQ(heard.read().size(), 1U);
}

// However many peers stall, a new connection is read: past the limit the oldest is hung up on.
TEST(SingleInstance, AFloodOfStalledPeersCannotCrowdOutALaunch) {
  Fixture f;
  Heard heard;
  auto options = f.options();
  options.hand_over_deadline = 60s;
  auto instance = become_instance(options, heard);
  ASSERT_NE(instance, nullptr);

  std::vector<std::unique_ptr<StalledPeer>> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<StalledPeer>(instance->socket_path()));
    ASSERT_TRUE(stalled.back()->connected()) << i;
  }
  ASSERT_TRUE(SingleInstance::claim(options, {{"prog", "x"}, "/"}).value().handed_over());
  EXPECT_EQ(heard.read(), (std::vector<LaterLaunch>{{{"prog", "x"}, "/"}}));
  EXPECT_TRUE(stalled.front()->hung_up(10s));
  EXPECT_FALSE(stalled.back()->hung_up());
}

TEST(SingleInstance, TheFolderIsTheRuntimeFolderOfTheSessionElseTheUsersCache) {
  struct Case {
    std::optional<std::string> runtime;
    std::optional<std::string> cache;
    std::string expected;
  };
  const Case cases[] = {
      {"/run/user/1000", "/home/u/cached", "/run/user/1000/vorlane.brambleton"},
      {std::nullopt, "/home/u/cached", "/home/u/cached/vorlane.brambleton"},
      {std::nullopt, std::nullopt, "/home/u/.cache/vorlane.brambleton"},
      {"relative/dir", "relative/cache", "/home/u/.cache/vorlane.brambleton"},
      {"", "", "/home/u/.cache/vorlane.brambleton"},
  };
  fixtures::ScopedEnv home("HOME", "/home/u");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("<unset>") + " " + c.cache.value_or("<unset>"));
    fixtures::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    fixtures::ScopedEnv cache("XDG_CACHE_HOME", c.cache);
    EXPECT_EQ(SingleInstance::default_folder("vorlane.brambleton").value(), c.expected);
  }
  for (const std::string bad : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(SingleInstance::default_folder(bad).has_value()) << bad;
  }
}

// Without a runtime folder the guard lives in the user's own cache folder, made private (with the
// cache folder itself when the home has none yet).
TEST(SingleInstance, WithoutARuntimeFolderTheInstanceLivesInTheUsersCache) {
  fixtures::TempDir temp;
  const auto home = temp.path() / "home";
  ASSERT_TRUE(std::filesystem::create_directory(home));
  fixtures::ScopedEnv home_env("HOME", home.string());
  fixtures::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  fixtures::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);

  const auto folder = SingleInstance::default_folder("vorlane.brambleton").value();
  ASSERT_EQ(folder, home / ".cache" / "vorlane.brambleton");
  Heard heard;
  auto instance = become_instance({.folder = folder}, heard);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->socket_path(), folder / "instance.sock");
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  ASSERT_EQ(::lstat(folder.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0U);

  ASSERT_TRUE(
      SingleInstance::claim({.folder = folder}, {{"prog", "y"}, "/"}).value().handed_over());
  EXPECT_EQ(heard.read(), (std::vector<LaterLaunch>{{{"prog", "y"}, "/"}}));
}

TEST(SingleInstance, OnlyWellFormedHandOversAreRead) {
  const LaterLaunch sample{{"prog", "", std::string("a\0b", 3)}, "/c"};
  const std::string bytes = encode_later_launch(sample).value();
  EXPECT_EQ(decode_later_launch(bytes).value(), sample);

  const std::string broken[] = {
      "",
      "XXX1" + bytes.substr(4),                // another magic
      bytes.substr(0, bytes.size() - 1),       // cut short
      bytes + "!",                             // trailing bytes
      std::string("BRI1\xff\xff\xff\xff", 8),  // more arguments than allowed
  };
  for (const auto& b : broken) EXPECT_FALSE(decode_later_launch(b).has_value()) << b.size();
}

}  // namespace
}  // namespace framework
