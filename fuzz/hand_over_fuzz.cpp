// libFuzzer target for the single instance's hand-over message. The bytes are read on their own
// (a message read writes back as the same bytes) and are sent, as a later launch would, to a real
// instance listening in a private temporary folder: it hands on exactly the message read and
// confirms it, or hangs up on bytes that are not a message, hearing nothing. The input split at
// NUL bytes is also a command line whose message must read back as that command line.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/detail/single_instance.hpp"
#include "fuzz/invariant.hpp"

namespace {

using framework::LaterLaunch;
using fuzz::require;

struct Instance {
  std::filesystem::path folder;
  std::unique_ptr<framework::SingleInstance> guard;
  std::mutex mutex;
  std::vector<LaterLaunch> heard;  // guarded by mutex

  Instance() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hand-over-fuzz-XXXXXX");
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
    folder = pattern;
    auto claim = framework::SingleInstance::claim({.folder = folder / "instance"}, {{"fuzz"}, "/"});
    require(claim.has_value() && !claim->handed_over(), "cannot become the instance");
    guard = std::move(claim->instance);
    guard->serve([this](LaterLaunch launch) {
      std::lock_guard lock(mutex);
      heard.push_back(std::move(launch));
    });
  }
  ~Instance() {
    guard.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::vector<LaterLaunch> take_heard() {
    std::lock_guard lock(mutex);
    return std::exchange(heard, {});
  }
};

Instance& instance() {
  static Instance running;
  return running;
}

// Sends `bytes` as a later launch does and answers whether the instance confirmed them.
bool send_to_instance(std::string_view bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = instance().guard->socket_path().string();
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "cannot make a socket");
  require(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
          "cannot reach the instance");
  // The instance may hang up before everything is sent; that is its answer.
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  const ssize_t got = ::recv(fd, &ack, 1, 0);
  ::close(fd);
  return got == 1 && ack == 'K';
}

std::vector<std::string> split_at_nul(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t end = text.find('\0');
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);

  const auto read = framework::decode_later_launch(bytes);
  if (read) {
    const auto written = framework::encode_later_launch(*read);
    require(written.has_value() && *written == bytes, "a message read writes back otherwise");
  }
  const bool confirmed = send_to_instance(bytes);
  const auto heard = instance().take_heard();
  require(confirmed == read.has_value(),
          read ? "a message was not confirmed" : "bytes that are no message were confirmed");
  require(heard == (read ? std::vector<LaterLaunch>{*read} : std::vector<LaterLaunch>{}),
          "the instance heard something other than the message");

  auto parts = split_at_nul(bytes);
  LaterLaunch command_line{.args = {}, .cwd = parts.back()};
  parts.pop_back();
  command_line.args = std::move(parts);
  if (const auto message = framework::encode_later_launch(command_line)) {
    const auto again = framework::decode_later_launch(*message);
    require(again.has_value() && *again == command_line, "a command line does not read back");
  }
  return 0;
}
