// One running instance per user. The first launch holds a lock and listens for later launches; a
// later launch hands its arguments and working folder over and ends. Linux: a lock file and a Unix
// socket in a folder private to the user. Windows: a named mutex in the session's namespace and a
// message-only window receiving WM_COPYDATA, both named from the folder's text and the user's SID.
// Only processes of the same user are heard, in either direction, and a peer that stalls delays
// no other launch.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/error.hpp"
#include "framework/runtime.hpp"

namespace framework {

// What a later launch hands to the running instance.
struct LaterLaunch {
  std::vector<std::string> args;  // program path first, byte for byte
  std::string cwd;
  bool operator==(const LaterLaunch&) const = default;
};

class SingleInstance;

// The outcome of a claim: this process is the instance (`instance` set), or the running instance
// took this launch's hand-over (`instance` empty) and this process should end with 0.
struct InstanceClaim {
  std::unique_ptr<SingleInstance> instance;
  bool handed_over() const { return instance == nullptr; }
};

class SingleInstance {
 public:
  struct Options {
    // Linux: holds "instance.lock" and "instance.sock"; made with mode 0700 when missing,
    // refused when it belongs to another user or is a link. Windows: no folder is made; its text
    // names the mutex and the window (default_folder answers the identifier itself).
    std::filesystem::path folder;
    // Paces the retries of a later launch; the system clock when null.
    Clock* clock = nullptr;
    // How long a later launch keeps trying while the running instance holds the lock but does
    // not answer yet (it is still starting, or it is ending).
    std::chrono::milliseconds patience = std::chrono::seconds(10);
    std::chrono::milliseconds retry_interval = std::chrono::milliseconds(50);
    // How long the instance waits, in real time, for the whole message of one connection; a
    // later launch sends it at once. Connections are served side by side, so one that stalls
    // delays no other; when it runs out, the instance hangs up on it.
    std::chrono::milliseconds hand_over_deadline = std::chrono::seconds(2);
  };

  // The folder for `identifier`: "$XDG_RUNTIME_DIR/<identifier>" when the variable holds an
  // absolute path, else the user's own cache folder for it ("$XDG_CACHE_HOME/<identifier>", or
  // "~/.cache/<identifier>"), never a shared folder where another user could take the name first.
  // Windows: the identifier, whose objects live in the session's namespace under the user's SID.
  static std::expected<std::filesystem::path, Error> default_folder(std::string_view identifier);

  // Becomes the instance, or hands `mine` to the one that runs.
  static std::expected<InstanceClaim, Error> claim(const Options& options, const LaterLaunch& mine);

  // Stops serving, removes the socket and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts answering later launches: each one is passed to `on_later_launch` on the instance's
  // own thread, before the later launch is told it may end. Call once. `on_later_launch` should
  // return promptly: no other connection is read while it runs.
  void serve(std::function<void(LaterLaunch)> on_later_launch);

  // Linux: the lock file and the socket. Windows: the names of the mutex and of the window class.
  const std::filesystem::path& lock_path() const { return lock_path_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

  // The platform's handles and the thread that serves later launches.
  struct Platform;

 private:
  SingleInstance(std::filesystem::path lock_path, std::filesystem::path socket_path,
                 std::unique_ptr<Platform> platform);

  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  std::unique_ptr<Platform> platform_;
};

// The bytes of a hand-over on the socket, and back; exposed for tests of the protocol's limits.
std::expected<std::string, Error> encode_later_launch(const LaterLaunch& launch);
std::expected<LaterLaunch, Error> decode_later_launch(std::string_view bytes);

}  // namespace framework
