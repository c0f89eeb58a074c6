// The single-instance guard on Linux: flock on a lock file, a listening Unix socket beside it, and
// a small length-prefixed message that carries a later launch's arguments and working folder. The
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

#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/unique_fd.hpp"

namespace framework {
namespace {

constexpr std::string_view kMagic = "BRI1";
// Far above what a command line can hold (ARG_MAX), so a real launch always fits.
constexpr std::size_t kMaxHandOverBytes = 8 * 1024 * 1024;
constexpr std::uint32_t kMaxArgs = 1U << 16;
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

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xffU));
  }
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[static_cast<std::size_t>(i)]))
             << (8 * i);
  }
  in.remove_prefix(4);
  return value;
}

std::optional<std::string> take_text(std::string_view& in) {
  auto size = take_u32(in);
  if (!size || *size > in.size()) return std::nullopt;
  std::string text(in.substr(0, *size));
  in.remove_prefix(*size);
  return text;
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

// --- The message -----------------------------------------------------------------------------

std::expected<std::string, Error> encode_hand_over(const HandOver& hand_over) {
  std::size_t total = kMagic.size() + 8 + hand_over.cwd.size();
  for (const auto& arg : hand_over.args) total += 4 + arg.size();
  if (hand_over.args.size() > kMaxArgs || total > kMaxHandOverBytes) {
    return std::unexpected(Error{"the command line is too long to hand over"});
  }
  std::string out(kMagic);
  out.reserve(total);
  put_u32(out, static_cast<std::uint32_t>(hand_over.args.size()));
  for (const auto& arg : hand_over.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(hand_over.cwd.size()));
  out += hand_over.cwd;
  return out;
}

std::expected<HandOver, Error> decode_hand_over(std::string_view bytes) {
  const Error malformed{"a malformed hand-over"};
  if (bytes.size() > kMaxHandOverBytes || !bytes.starts_with(kMagic)) {
    return std::unexpected(malformed);
  }
  bytes.remove_prefix(kMagic.size());
  auto count = take_u32(bytes);
  if (!count || *count > kMaxArgs) return std::unexpected(malformed);
  HandOver hand_over;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = take_text(bytes);
    if (!arg) return std::unexpected(malformed);
    hand_over.args.push_back(std::move(*arg));
  }
  auto cwd = take_text(bytes);
  if (!cwd || !bytes.empty()) return std::unexpected(malformed);
  hand_over.cwd = std::move(*cwd);
  return hand_over;
}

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
                                                          const HandOver& mine) {
  if (auto ready = ensure_private_folder(options.folder); !ready) {
    return std::unexpected(ready.error());
  }
  auto lock_path = options.folder / "instance.lock";
  auto socket_path = options.folder / "instance.sock";
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  auto message = encode_hand_over(mine);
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
  return InstanceClaim{std::unique_ptr<SingleInstance>(
      new SingleInstance(std::move(lock_path), std::move(socket_path), lock.release(),
                         listener.release(), wake.release(), options.hand_over_deadline))};
}

SingleInstance::SingleInstance(std::filesystem::path lock_path, std::filesystem::path socket_path,
                               int lock_fd, int listen_fd, int wake_fd,
                               std::chrono::milliseconds hand_over_deadline)
    : lock_path_(std::move(lock_path)),
      socket_path_(std::move(socket_path)),
      hand_over_deadline_(hand_over_deadline),
      lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd) {}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    listener_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  // Removed while the lock is still held, so it never takes away a newer instance's socket.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::close(lock_fd_);
}

void SingleInstance::serve(std::function<void(HandOver)> on_hand_over) {
  if (listener_.joinable()) return;
  listener_ = std::jthread([this, on_hand_over = std::move(on_hand_over)](std::stop_token stop) {
    listen_loop(stop, on_hand_over);
  });
}

void SingleInstance::listen_loop(const std::stop_token& stop,
                                 const std::function<void(HandOver)>& on_hand_over) {
  IncomingList pending;
  std::vector<pollfd> fds;
  // Hands a complete message on and confirms it; anything else is hung up on unanswered.
  const auto finish = [&on_hand_over](Incoming& incoming) {
    auto hand_over = decode_hand_over(incoming.bytes);
    if (!hand_over) return;
    // A failing receiver must not end the process from this thread; the launch then hears no
    // confirmation and reports that the instance did not answer.
    try {
      if (on_hand_over) on_hand_over(std::move(*hand_over));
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
    fds.assign({{.fd = listen_fd_, .events = POLLIN, .revents = 0},
                {.fd = wake_fd_, .events = POLLIN, .revents = 0}});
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
    Fd connection(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.get() < 0) continue;
    // Only a launch by the same user may hand over; anyone else is hung up on unheard.
    auto uid = peer_uid(connection.get());
    if (!uid || *uid != ::geteuid()) continue;
    if (pending.size() >= kMaxPendingHandOvers) pending.erase(pending.begin());
    pending.push_back(std::make_unique<Incoming>(
        connection.release(), std::chrono::steady_clock::now() + hand_over_deadline_));
  }
}

}  // namespace framework
