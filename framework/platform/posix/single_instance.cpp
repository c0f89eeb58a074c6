// The single-instance guard on Linux: flock on a lock file, a listening Unix socket beside it, and
// the shared hand-over message carrying a later launch's arguments and working folder. The
// instance reads all pending connections side by side (one poll over them), each with a deadline.
#include "framework/detail/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "framework/detail/hand_over.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/unique_fd.hpp"

namespace framework {

struct SingleInstance::Platform {
  int lock_fd = -1;    // holds the lock while open
  int listen_fd = -1;  // the listening socket
  int wake_fd = -1;    // an eventfd that ends the listener's wait
  std::chrono::milliseconds hand_over_deadline{};
  std::jthread listener;
};

namespace {

void listen_loop(const SingleInstance::Platform& platform, const std::stop_token& stop,
                 const std::function<void(LaterLaunch)>& on_later_launch);

using detail::kMaxHandOverBytes;
constexpr char kAck = 'K';
// How long a later launch waits for the instance's confirmation.
constexpr int kIoTimeoutSeconds = 5;
// Connections read at once; past this the oldest is hung up on, so a flood of silent peers cannot
// hold memory or descriptors, and the newest connection, a launch that just came, is always read.
constexpr std::size_t kMaxPendingHandOvers = 32;

using Fd = support::UniqueFd;

Error os_error(std::string_view what, int error) {
  return Error{std::string(what) + ": " + std::strerror(error)};
}

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

// Makes `folder` (mode 0700, with any missing parents) or accepts it when it is a folder of this
// user's; tightens a folder of ours that others may enter.
std::expected<void, Error> ensure_private_folder(const std::filesystem::path& folder) {
  if (auto parent = support::ensure_dir(folder.parent_path()); !parent) {
    return std::unexpected(
        os_error("cannot create " + path_text(folder.parent_path()), parent.error().value()));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(os_error("cannot create " + path_text(folder), errno));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(os_error("cannot inspect " + path_text(folder), errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(Error{path_text(folder) + " is not a folder"});
  }
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(Error{path_text(folder) + " belongs to another user"});
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(os_error("cannot make " + path_text(folder) + " private", errno));
  }
  return {};
}

std::expected<sockaddr_un, Error> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // A path socket, never an abstract one: the name must fit with its terminating NUL.
  if (text.empty() || text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(Error{"the socket path " + text + " is too long"});
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

std::expected<uid_t, Error> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(os_error("cannot identify the peer", errno));
  }
  return credentials.uid;
}

void set_timeouts(int fd) {
  const timeval timeout{.tv_sec = kIoTimeoutSeconds, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Tries to hand `message` to a listening instance: true once it confirmed, false when nobody
// listens yet or the instance went away mid-way (worth another try).
std::expected<bool, Error> try_hand_over(const std::filesystem::path& socket_path,
                                         std::string_view message) {
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) return std::unexpected(os_error("cannot create a socket", errno));
  int connected = -1;
  do {
    connected =
        ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == ECONNRESET) {
      return false;
    }
    return std::unexpected(os_error("cannot reach the running instance", errno));
  }
  // Arguments go only to a process of this user.
  auto uid = peer_uid(connection.get());
  if (!uid) return std::unexpected(uid.error());
  if (*uid != ::geteuid()) {
    return std::unexpected(
        Error{"the instance socket " + path_text(socket_path) + " is served by another user"});
  }
  set_timeouts(connection.get());
  if (!send_all(connection.get(), message)) return false;
  ::shutdown(connection.get(), SHUT_WR);
  char ack = 0;
  ssize_t got = -1;
  do {
    got = ::recv(connection.get(), &ack, 1, 0);
  } while (got < 0 && errno == EINTR);
  return got == 1 && ack == kAck;
}

// A later launch's connection while its message comes in.
struct Incoming {
  Incoming(int fd, std::chrono::steady_clock::time_point until) : connection(fd), deadline(until) {}
  Fd connection;
  std::string bytes;
  std::chrono::steady_clock::time_point deadline;
};
using IncomingList = std::vector<std::unique_ptr<Incoming>>;  // oldest first

enum class Progress { waiting, complete, failed };

// Takes what has arrived on a connection without waiting: complete at the end of the stream,
// failed on an error or past the message limit.
Progress receive_available(Incoming& incoming) {
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t got = ::recv(incoming.connection.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::waiting : Progress::failed;
    }
    if (got == 0) return Progress::complete;
    incoming.bytes.append(buffer.data(), static_cast<std::size_t>(got));
    if (incoming.bytes.size() > kMaxHandOverBytes) return Progress::failed;
  }
}

// Milliseconds until the earliest deadline, rounded up so that poll never wakes early; -1 (no
// limit) when nothing is pending.
int poll_timeout(const IncomingList& pending, std::chrono::steady_clock::time_point now) {
  if (pending.empty()) return -1;
  const auto earliest = (*std::ranges::min_element(pending, {}, [](const auto& incoming) {
                          return incoming->deadline;
                        }))->deadline;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(wait, 0, 60'000));
}

}  // namespace

// --- The guard -------------------------------------------------------------------------------

std::expected<std::filesystem::path, Error> SingleInstance::default_folder(
    std::string_view identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected(
        Error{"the identifier `" + std::string(identifier) + "` cannot name a folder"});
  }
  auto runtime = support::get_env("XDG_RUNTIME_DIR");
  if (runtime && std::filesystem::path(*runtime).is_absolute()) {
    return std::filesystem::path(*runtime) / identifier;
  }
  auto cache = support::app_cache_dir(identifier);
  if (!cache) {
    return std::unexpected(Error{"no folder for the single instance: " +
                                 std::string(support::to_string(cache.error()))});
  }
  return *cache;
}

std::expected<InstanceClaim, Error> SingleInstance::claim(const Options& options,
                                                          const LaterLaunch& mine) {
  if (auto ready = ensure_private_folder(options.folder); !ready) {
    return std::unexpected(ready.error());
  }
  auto lock_path = options.folder / "instance.lock";
  auto socket_path = options.folder / "instance.sock";
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  auto message = encode_later_launch(mine);
  if (!message) return std::unexpected(message.error());

  // Close-on-exec, so a program this one starts (an installer) never holds the lock.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (lock.get() < 0) {
    return std::unexpected(os_error("cannot open " + path_text(lock_path), errno));
  }
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(Error{path_text(lock_path) + " is not a regular file"});
  }

  Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
  const auto deadline = clock.steady_now() + options.patience;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return std::unexpected(os_error("cannot lock " + path_text(lock_path), errno));
    }
    auto handed = try_hand_over(socket_path, *message);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return InstanceClaim{};
    if (clock.steady_now() >= deadline) {
      return std::unexpected(
          Error{"another instance holds " + path_text(lock_path) + " but does not answer"});
    }
    clock.sleep_for(options.retry_interval, std::stop_token{});
  }

  // The lock is ours: whatever socket is there belongs to an instance that has ended.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error("cannot remove " + path_text(socket_path), errno));
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return std::unexpected(os_error("cannot create a socket", errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(os_error("cannot bind " + path_text(socket_path), errno));
  }
  if (::listen(listener.get(), 16) != 0) {
    const int error = errno;
    ::unlink(socket_path.c_str());
    return std::unexpected(os_error("cannot listen on " + path_text(socket_path), error));
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) {
    const int error = errno;
    ::unlink(socket_path.c_str());
    return std::unexpected(os_error("cannot create an event descriptor", error));
  }
  auto platform = std::make_unique<Platform>();
  platform->lock_fd = lock.release();
  platform->listen_fd = listener.release();
  platform->wake_fd = wake.release();
  platform->hand_over_deadline = options.hand_over_deadline;
  return InstanceClaim{std::unique_ptr<SingleInstance>(
      new SingleInstance(std::move(lock_path), std::move(socket_path), std::move(platform)))};
}

SingleInstance::SingleInstance(std::filesystem::path lock_path, std::filesystem::path socket_path,
                               std::unique_ptr<Platform> platform)
    : lock_path_(std::move(lock_path)),
      socket_path_(std::move(socket_path)),
      platform_(std::move(platform)) {}

SingleInstance::~SingleInstance() {
  if (platform_->listener.joinable()) {
    platform_->listener.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(platform_->wake_fd, &one, sizeof one);
    platform_->listener.join();
  }
  // Removed while the lock is still held, so it never takes away a newer instance's socket.
  ::unlink(socket_path_.c_str());
  ::close(platform_->listen_fd);
  ::close(platform_->wake_fd);
  ::close(platform_->lock_fd);
}

void SingleInstance::serve(std::function<void(LaterLaunch)> on_later_launch) {
  if (platform_->listener.joinable()) return;
  platform_->listener =
      std::jthread([platform = platform_.get(), on_later_launch = std::move(on_later_launch)](
                       std::stop_token stop) { listen_loop(*platform, stop, on_later_launch); });
}

namespace {

void listen_loop(const SingleInstance::Platform& platform, const std::stop_token& stop,
                 const std::function<void(LaterLaunch)>& on_later_launch) {
  IncomingList pending;
  std::vector<pollfd> fds;
  // Hands a complete message on and confirms it; anything else is hung up on unanswered.
  const auto finish = [&on_later_launch](Incoming& incoming) {
    auto launch = decode_later_launch(incoming.bytes);
    if (!launch) return;
    // A failing receiver must not end the process from this thread; the launch then hears no
    // confirmation and reports that the instance did not answer.
    try {
      if (on_later_launch) on_later_launch(std::move(*launch));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a hand-over from a later launch failed: %s\n", e.what());
      return;
    }
    send_all(incoming.connection.get(), std::string_view(&kAck, 1));
  };

  while (!stop.stop_requested()) {
    // Peers past their deadline are hung up on.
    std::erase_if(pending, [now = std::chrono::steady_clock::now()](const auto& incoming) {
      return incoming->deadline <= now;
    });
    fds.assign({{.fd = platform.listen_fd, .events = POLLIN, .revents = 0},
                {.fd = platform.wake_fd, .events = POLLIN, .revents = 0}});
    for (const auto& incoming : pending) {
      fds.push_back({.fd = incoming->connection.get(), .events = POLLIN, .revents = 0});
    }
    if (::poll(fds.data(), fds.size(), poll_timeout(pending, std::chrono::steady_clock::now())) <
        0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;

    // Each connection with something to read (or an end) makes progress; done ones leave.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      const Progress progress = receive_available(*pending[i]);
      if (progress == Progress::complete) finish(*pending[i]);
      if (progress != Progress::waiting) pending[i].reset();
    }
    std::erase(pending, nullptr);

    if ((fds[0].revents & POLLIN) == 0) {
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      continue;
    }
    Fd connection(::accept4(platform.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.get() < 0) continue;
    // Only a launch by the same user may hand over; anyone else is hung up on unheard.
    auto uid = peer_uid(connection.get());
    if (!uid || *uid != ::geteuid()) continue;
    if (pending.size() >= kMaxPendingHandOvers) pending.erase(pending.begin());
    pending.push_back(std::make_unique<Incoming>(
        connection.release(), std::chrono::steady_clock::now() + platform.hand_over_deadline));
  }
}

}  // namespace
}  // namespace framework
